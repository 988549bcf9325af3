// The frame's start, its event-driven main loop (a frame only after input, a repaint request or a
// timed deadline; an idle window still wakes for the state file's save), one frame of the main
// window, the teardown, and the handle the callbacks get.
#include <algorithm>
#include <string>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "gui/frame/fonts.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/host.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

std::string g_glfw_error;

void on_glfw_error(int, const char* description) { g_glfw_error = description != nullptr ? description : ""; }

void post_empty_event() { glfwPostEmptyEvent(); }

FrameHost* g_running_host = nullptr;

}  // namespace

// ---- start ----

Status FrameHost::start() {
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() == GLFW_FALSE) {
    return fail(g_glfw_error.empty() ? "the window system could not be started" : g_glfw_error);
  }
  glfw_started_ = true;
  if (Status opened = open_main_window(); !opened) return opened;
  if (start_desktop_toolkit()) start_desktop_event_watch(post_empty_event);
  start_main_context();
  if (!ImGui_ImplGlfw_InitForOpenGL(main_, false) || !ImGui_ImplOpenGL3_Init(GLSL_VERSION)) {
    return fail("the OpenGL renderer could not be started");
  }
  backends_started_ = true;
  install_callbacks(main_);
  install_geometry_callbacks();
  apply_loaded_geometry();
  return ok_status();
}

// Hidden until the creation callback has themed it.
Status FrameHost::open_main_window() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  main_ = glfwCreateWindow(config_.width, config_.height, config_.title.c_str(), nullptr, nullptr);
  if (main_ == nullptr) {
    return fail("the main window could not be created: " +
                (g_glfw_error.empty() ? std::string("no OpenGL 3 context") : g_glfw_error));
  }
  glfwSetWindowSizeLimits(main_, config_.min_width, config_.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_window_icons(main_, config_.icons);
  glfwMakeContextCurrent(main_);
  glfwSwapInterval(0);
  main_native_ = native_window_of(main_);
  keep_window_contents(main_native_);
  return ok_status();
}

// The shared font atlas and the main ImGui context, with the state file read into it.
void FrameHost::start_main_context() {
  IMGUI_CHECKVERSION();
  atlas_ = IM_NEW(ImFontAtlas)();
  load_frame_fonts(*atlas_);
  main_context_ = ImGui::CreateContext(atlas_);
  ImGui::SetCurrentContext(main_context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;               // saved by us on our own schedule
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames while idle
  io.ConfigDragClickToInputText = true;   // a plain click types into a number, as into any field
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  register_settings_handler();
  if (config_.keep_widget_memory) load_state();
}

// ---- the loop ----

Status FrameHost::run() {
  Status started = start();
  if (!started) return started;

  {
    FrameContext context(*this);
    if (callbacks_.on_create) callbacks_.on_create(context);
  }
  // Shown only now, after the creation callback themed it.
  glfwShowWindow(main_);
  if (loaded_geometry_.maximized) glfwMaximizeWindow(main_);
  track_geometry();
  last_save_ = std::chrono::steady_clock::now();

  bool run_now = true;
  while (glfwWindowShouldClose(main_) == GLFW_FALSE) {
    wait_for_events(run_now);
    // Before this frame looks at any work: a request made after this point posts a new wake-up.
    wake_->posted.store(false);
    if (glfwWindowShouldClose(main_) != GLFW_FALSE) break;
    if (deadline_ && *deadline_ <= std::chrono::steady_clock::now()) deadline_.reset();
    // ImGui 1.86 sees a quick click's release one frame after its press (both may come before
    // one frame), and what the release did shows one frame after that: an input is followed by
    // two more frames, and all three are shown.
    if (input_arrived_) frames_for_input_ = 3;
    input_arrived_ = false;
    repaint_now_ = false;
    const bool catching_up = catch_up_ || catch_up_on_wake_;
    catch_up_ = false;
    catch_up_on_wake_ = false;
    frame(catching_up);
    if (frames_for_input_ > 0) --frames_for_input_;
    run_now = frames_for_input_ > 0 || repaint_now_ || catch_up_;
    if (std::chrono::steady_clock::now() - last_save_ >= config_.auto_save_interval) save_state();
  }
  if (callbacks_.on_exit) callbacks_.on_exit();
  save_state();
  return ok_status();
}

// Without a frame to run now, sleeps until an event, the repaint deadline or the next save.
void FrameHost::wait_for_events(bool run_now) {
  if (!run_now) {
    auto wake_at = last_save_ + config_.auto_save_interval;
    if (deadline_ && *deadline_ < wake_at) wake_at = *deadline_;
    const double seconds = std::chrono::duration<double>(wake_at - std::chrono::steady_clock::now()).count();
    if (seconds > 0) glfwWaitEventsTimeout(seconds);
  }
  glfwPollEvents();
}

void FrameHost::frame(bool catching_up) {
  if (callbacks_.on_catch_up && pending_drops_.empty() && goes_unseen(catching_up, main_pace_)) {
    FrameContext context(*this);
    callbacks_.on_catch_up(context);
    return;
  }
  if (pump_desktop_events()) request_repaint();
  dropped_ = std::move(pending_drops_);
  pending_drops_.clear();
  if (ImFontAtlas* fresh = take_rebuilt_font_atlas(font_baked_)) adopt_font_atlas(fresh);
  age_text_layouts();

  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
  replay_held_keys(main_, main_keys_);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  apply_button_events(main_buttons_);
  ImGui::NewFrame();
  for (auto& child : children_) child->used = false;
  {
    FrameContext context(*this);
    if (callbacks_.on_frame) callbacks_.on_frame(context);
  }
  render_main_window();
  remove_unused_children();
  if (geometry_changed_) {
    geometry_changed_ = false;
    track_geometry();
  }
}

void FrameHost::render_main_window() {
  ImGui::SetCurrentContext(main_context_);
  glfwMakeContextCurrent(main_);
  ImGui::Render();
  show_frame(main_, callbacks_.clear_color ? callbacks_.clear_color() : std::array<float, 4>{0, 0, 0, 1},
             main_pace_);
}

// Catch-up frames within the show gap go unshown (see show_gap). A frame that saw input, and the
// two after it that show its effect, are always shown.
bool FrameHost::show_due(const ShowPace& pace) const {
  return std::chrono::steady_clock::now() - pace.last_shown >= show_gap(pace.cost);
}

void FrameHost::show_frame(GLFWwindow* window, const std::array<float, 4>& fill, ShowPace& pace, bool new_window) {
  if (!new_window && goes_unseen(catch_up_, pace)) return;
  const auto now = std::chrono::steady_clock::now();
  pace.last_shown = now;
  // No viewport of ours: a clear fills the whole framebuffer, and the renderer sets its viewport
  // from the draw data (asking the server for the size again would be one more round trip).
  glClearColor(fill[0], fill[1], fill[2], fill[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
  pace.cost = std::chrono::steady_clock::now() - now;
}

// Between frames: every context draws with the new atlas from now on. Each child renderer lets go
// of its texture of the old atlas; the main one makes the texture every context then draws with.
void FrameHost::adopt_font_atlas(ImFontAtlas* fresh) {
  for (auto& child : children_) {
    if (child->context == nullptr) continue;
    glfwMakeContextCurrent(child->window);
    ImGui::SetCurrentContext(child->context);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui::GetIO().Fonts = fresh;
  }
  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui::GetIO().Fonts = fresh;
  ImGui_ImplOpenGL3_CreateFontsTexture();
  IM_DELETE(atlas_);
  atlas_ = fresh;
  request_repaint();  // the texts just baked show in the next frame
}

// ---- requests from the callbacks ----

void FrameHost::request_repaint_after(std::chrono::milliseconds delay) {
  const auto when = std::chrono::steady_clock::now() + delay;
  if (!deadline_ || when < *deadline_) deadline_ = when;
}

std::function<void()> FrameHost::repaint_handle() const {
  std::shared_ptr<WakeState> wake = wake_;
  return [wake] {
    if (wake->posted.exchange(true)) return;
    std::lock_guard lock(wake->mutex);
    if (wake->alive) glfwPostEmptyEvent();
  };
}

void FrameHost::close_main_window() {
  glfwSetWindowShouldClose(main_, GLFW_TRUE);
  glfwPostEmptyEvent();
}

void FrameHost::restore_main_window() {
  if (glfwGetWindowAttrib(main_, GLFW_MAXIMIZED) != 0) glfwRestoreWindow(main_);
}

void FrameHost::set_main_inner_size(int w, int h) { glfwSetWindowSize(main_, w, h); }

// ---- teardown ----

void FrameHost::teardown() {
  {
    std::lock_guard lock(wake_->mutex);
    wake_->alive = false;
  }
  drop_font_baking();
  // No font texture is re-made for a main context that is about to go.
  for (auto& child : children_) destroy_child(*child, false);
  children_.clear();
  if (main_context_ != nullptr) {
    if (main_ != nullptr) glfwMakeContextCurrent(main_);
    ImGui::SetCurrentContext(main_context_);
    if (backends_started_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
    }
    ImGui::DestroyContext(main_context_);
    main_context_ = nullptr;
  }
  if (atlas_ != nullptr) {
    IM_DELETE(atlas_);
    atlas_ = nullptr;
  }
  stop_desktop_event_watch();
  if (main_ != nullptr) {
    glfwDestroyWindow(main_);
    main_ = nullptr;
  }
  if (glfw_started_) {
    glfwTerminate();
    glfw_started_ = false;
  }
}

// ---- the public face ----

Status run_frame(const FrameConfig& config, const FrameCallbacks& callbacks) {
  FrameHost host(config, callbacks);
  g_running_host = &host;
  Status status = host.run();
  g_running_host = nullptr;
  return status;
}

NativeWindow find_child_native_window(std::string_view title) {
  return g_running_host != nullptr ? g_running_host->find_child(title) : 0;
}

void FrameContext::request_repaint() { host_.request_repaint(); }
void FrameContext::request_catch_up_frame() { host_.request_catch_up_frame(); }
void FrameContext::request_catch_up_on_wake() { host_.request_catch_up_on_wake(); }
bool FrameContext::answering_input() const { return host_.answering_input(); }
void FrameContext::request_repaint_after(std::chrono::milliseconds delay) { host_.request_repaint_after(delay); }
std::function<void()> FrameContext::repaint_handle() const { return host_.repaint_handle(); }
void FrameContext::close_main_window() { host_.close_main_window(); }
void FrameContext::restore_main_window() { host_.restore_main_window(); }
void FrameContext::set_main_inner_size(int width, int height) { host_.set_main_inner_size(width, height); }
NativeWindow FrameContext::main_native_window() const { return host_.main_native(); }

void FrameServices::set_look(bool dark) {
  apply_theme(dark);
  if (const NativeWindow main = main_native_window(); main != 0) apply_title_bar_theme(main, dark);
}
const std::vector<std::string>& FrameContext::dropped_paths() const { return host_.dropped(); }
bool FrameContext::begin_child_window(const ChildWindowSpec& spec, bool& close_requested) {
  return host_.begin_child(spec, close_requested);
}
void FrameContext::end_child_window() { host_.end_child(); }
void FrameContext::focus_child_window(std::string_view id) { host_.focus_child(id); }
bool FrameContext::children_inside_main() const { return host_.children_inside_main(); }
std::string& FrameContext::kept_text(std::string_view id) { return host_.kept_text(id); }
ImFont* FrameContext::regular_font(float size) const { return baked_regular_font(size); }
ImFont* FrameContext::mono_font(float size) const { return baked_mono_font(size); }

}  // namespace quarvex
