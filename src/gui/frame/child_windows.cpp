// Child windows: each a native window of its own (sharing the main GL context, one ImGui context
// per window over the shared font atlas), or, without a second native window, an ImGui window
// drawn inside the main one. Made on the first frame that hosts them, gone after the first frame
// that does not.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "gui/frame/fonts.h"
#include "gui/frame/host.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

constexpr float CHILD_PANEL_MARGIN = 16.0f;
// A child's height is centred as if it had a title bar this high.
constexpr float TITLE_BAR_HEIGHT = 32.0f;

}  // namespace

std::optional<FrameRect> monitor_work_area(GLFWmonitor* monitor) {
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return std::nullopt;
  return FrameRect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

std::array<float, 2> centred_child_position(const FrameRect& main, float w, float h,
                                            const std::optional<FrameRect>& screen) {
  const float cx = main.x + main.w / 2.0f;
  const float cy = main.y + main.h / 2.0f;
  float x = cx - w / 2.0f;
  float y = cy - (h + TITLE_BAR_HEIGHT) / 2.0f;
  if (screen) {
    // A child larger than a main window near the edge must still open on screen, its title bar
    // first: the far edges give way before the near ones.
    x = std::max(std::min(x, screen->x + screen->w - w), screen->x);
    y = std::max(std::min(y, screen->y + screen->h - h - TITLE_BAR_HEIGHT), screen->y);
  }
  return {x, y};
}

bool FrameHost::begin_child(const ChildWindowSpec& spec, bool& close_requested) {
  ChildSlot& slot = child_slot(spec);
  current_child_ = &slot;
  if (slot.inside_main) return begin_child_inside_main(slot, spec, close_requested);
  follow_child_spec(slot, spec);
  return begin_native_child_frame(slot, close_requested);
}

// The slot of this id, marked as hosted in this frame; a new one is made with its window.
ChildSlot& FrameHost::child_slot(const ChildWindowSpec& spec) {
  ChildSlot* slot = nullptr;
  for (auto& child : children_) {
    if (child->id == spec.id) slot = child.get();
  }
  const bool is_new = slot == nullptr;
  if (is_new) {
    children_.push_back(std::make_unique<ChildSlot>());
    slot = children_.back().get();
    slot->id = spec.id;
    slot->title = spec.title;
    slot->inside_main = config_.children_inside_main;
    if (!slot->inside_main) open_native_child(*slot, spec);
  }
  slot->used = true;
  slot->is_new = is_new;
  slot->close_seen = false;
  slot->body_begun = false;
  return *slot;
}

// Created hidden; shown and focused after its first frame is drawn (end_child).
void FrameHost::open_native_child(ChildSlot& slot, const ChildWindowSpec& spec) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, spec.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
  slot.window = glfwCreateWindow(static_cast<int>(spec.width), static_cast<int>(spec.height), spec.title.c_str(),
                                 nullptr, main_);
  glfwMakeContextCurrent(main_);
  if (slot.window == nullptr) {  // without a second native window the child is drawn inside the main one
    slot.inside_main = true;
    return;
  }
  set_window_icons(slot.window, config_.icons);
  // The minimum size first: setting it rewrites the size hints and would drop the position hint,
  // and a window manager then places the window where it likes.
  apply_child_minimum_size(slot, spec);
  place_on_main_window(slot.window, spec);
  const NativeWindow native = native_window_of(slot.window);
  mark_as_dialog_of(native, main_native_, spec.resizable, spec.maximize_button);
  keep_window_contents(native);
  set_window_theme_variant(native, dark_look());
  slot.dark = dark_look();
  start_child_context(slot, spec);
}

// Centred on the main window's outer rectangle, kept on the screen's work area.
void FrameHost::place_on_main_window(GLFWwindow* child, const ChildWindowSpec& spec) {
  int mx = 0, my = 0, mw = 0, mh = 0, left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowPos(main_, &mx, &my);
  glfwGetWindowSize(main_, &mw, &mh);
  glfwGetWindowFrameSize(main_, &left, &top, &right, &bottom);
  const FrameRect outer{static_cast<float>(mx - left), static_cast<float>(my - top),
                        static_cast<float>(mw + left + right), static_cast<float>(mh + top + bottom)};
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const std::optional<FrameRect> screen = monitor != nullptr ? monitor_work_area(monitor) : std::nullopt;
  const auto corner = centred_child_position(outer, spec.width, spec.height, screen);
  glfwSetWindowPos(child, static_cast<int>(std::lround(corner[0])) + left,
                   static_cast<int>(std::lround(corner[1])) + top);
}

void FrameHost::start_child_context(ChildSlot& slot, const ChildWindowSpec& spec) {
  glfwMakeContextCurrent(slot.window);
  glfwSwapInterval(0);
  slot.context = ImGui::CreateContext(atlas_);
  ImGui::SetCurrentContext(slot.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;
  // Without navigation no key moves a focus ring that Space would then press, and arrow keys do
  // not scroll: a window that reads only its own keys asks for that.
  if (spec.keyboard_navigation) io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplGlfw_InitForOpenGL(slot.window, false);
  ImGui_ImplOpenGL3_Init(GLSL_VERSION);
  install_callbacks(slot.window);
  ImGui::SetCurrentContext(main_context_);
  glfwMakeContextCurrent(main_);
}

// The fallback: an ImGui window of the main context, with its own close button.
bool FrameHost::begin_child_inside_main(ChildSlot& slot, const ChildWindowSpec& spec, bool& close_requested) {
  ImGui::SetNextWindowSize(ImVec2(spec.width, spec.height), ImGuiCond_Appearing);
  if (spec.min_width > 0 || spec.min_height > 0) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(spec.min_width, spec.min_height), ImVec2(FLT_MAX, FLT_MAX));
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (!spec.resizable) flags |= ImGuiWindowFlags_NoResize;
  if (!spec.keyboard_navigation) flags |= ImGuiWindowFlags_NoNavInputs;
  if (slot.focus_pending) {
    slot.focus_pending = false;
    ImGui::SetNextWindowFocus();
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CHILD_PANEL_MARGIN, CHILD_PANEL_MARGIN));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, panel_fill());
  bool open = true;
  const std::string label = spec.title + "###" + spec.id;
  const bool visible = ImGui::Begin(label.c_str(), &open, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  slot.body_begun = true;
  if (!open) {
    slot.close_seen = true;
    close_requested = true;
    request_repaint();  // the window goes in the next frame, which must come
    return false;
  }
  return visible;
}

// Title, minimum size and title-bar look follow the window's description; the X server is asked only on a change.
void FrameHost::follow_child_spec(ChildSlot& slot, const ChildWindowSpec& spec) {
  GLFWwindow* w = slot.window;
  if (slot.title != spec.title) {
    slot.title = spec.title;
    glfwSetWindowTitle(w, spec.title.c_str());
  }
  apply_child_minimum_size(slot, spec);
  if (slot.dark != dark_look()) {
    slot.dark = dark_look();
    set_window_theme_variant(native_window_of(w), dark_look());
  }
}

void FrameHost::apply_child_minimum_size(ChildSlot& slot, const ChildWindowSpec& spec) {
  if (spec.min_width == slot.min_w && spec.min_height == slot.min_h) return;
  slot.min_w = spec.min_width;
  slot.min_h = spec.min_height;
  glfwSetWindowSizeLimits(slot.window, spec.min_width > 0 ? static_cast<int>(spec.min_width) : GLFW_DONT_CARE,
                          spec.min_height > 0 ? static_cast<int>(spec.min_height) : GLFW_DONT_CARE, GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
}

// The child's own frame begins in its context; one panel fills the window. After a close request
// the frame is still begun (end_child renders it) but nothing is drawn into it.
bool FrameHost::begin_native_child_frame(ChildSlot& slot, bool& close_requested) {
  if (glfwWindowShouldClose(slot.window) != GLFW_FALSE) {
    glfwSetWindowShouldClose(slot.window, GLFW_FALSE);
    slot.close_seen = true;
    close_requested = true;
    request_repaint();  // the window goes in the next frame, which must come
  }
  glfwMakeContextCurrent(slot.window);
  ImGui::SetCurrentContext(slot.context);
  ImGui::GetStyle() = main_context_->Style;
  replay_held_keys(slot.window, slot.keys);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  apply_button_events(slot.buttons);
  ImGui::NewFrame();
  if (slot.close_seen) return false;

  begin_fixed_panel("##child_body", ImVec2(0, 0), ImGui::GetIO().DisplaySize,
                    ImVec2(CHILD_PANEL_MARGIN, CHILD_PANEL_MARGIN), panel_fill(), true);
  slot.body_begun = true;
  return true;
}

void FrameHost::end_child() {
  ChildSlot* slot = current_child_;
  current_child_ = nullptr;
  if (slot == nullptr) return;
  if (slot->body_begun) ImGui::End();
  if (slot->inside_main) return;
  ImGui::Render();
  // A new window is always shown at once; others follow the main window's catch-up rule.
  const ImVec4 fill = panel_fill();
  show_frame(slot->window, {fill.x, fill.y, fill.z, 1.0f}, slot->pace, slot->is_new);
  if (slot->is_new && !slot->close_seen) {
    glfwShowWindow(slot->window);
    glfwFocusWindow(slot->window);
    request_repaint();
  }
  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
}

// A native child is raised and focused now; one inside the main window when it is next begun.
void FrameHost::focus_child(std::string_view id) {
  for (auto& child : children_) {
    if (child->id != id) continue;
    if (child->window != nullptr) {
      glfwShowWindow(child->window);
      glfwFocusWindow(child->window);
    } else {
      child->focus_pending = true;
    }
    request_repaint();
  }
}

// Child windows not hosted in this frame are gone.
void FrameHost::remove_unused_children() {
  for (auto it = children_.begin(); it != children_.end();) {
    if (!(*it)->used) {
      destroy_child(**it);
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
}

void FrameHost::restore_main_font_texture() {
  // A child renderer's shutdown deletes the texture the shared atlas points at.
  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

void FrameHost::destroy_child(ChildSlot& slot, bool remake_font_texture) {
  if (slot.context != nullptr) {
    glfwMakeContextCurrent(slot.window);
    ImGui::SetCurrentContext(slot.context);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(slot.context);
    slot.context = nullptr;
  }
  if (slot.window != nullptr) {
    glfwDestroyWindow(slot.window);
    slot.window = nullptr;
    if (remake_font_texture && main_context_ != nullptr && backends_started_) restore_main_font_texture();
  }
  if (main_ != nullptr) glfwMakeContextCurrent(main_);
  if (main_context_ != nullptr) ImGui::SetCurrentContext(main_context_);
}

NativeWindow FrameHost::find_child(std::string_view title) const {
  for (const auto& child : children_) {
    if (child->window != nullptr && child->title == title) return native_window_of(child->window);
  }
  return 0;
}

}  // namespace quarvex
