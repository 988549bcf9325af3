// Our GLFW + Dear ImGui frame: one main window, native child windows with their own ImGui
// contexts over one shared font atlas, event-driven repaints and the state file.
#include "gui/frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "gui/frame_fonts.h"
#include "gui/window_theme.h"
#include "platform/app_files.h"
#include "platform/user_folders.h"

namespace quarvex {

namespace {

constexpr const char* GLSL_VERSION = "#version 130";
constexpr float CHILD_PANEL_MARGIN = 16.0f;

std::string g_glfw_error;

// Keeps only the latest description; a null description clears the text rather than leaving an
// older one behind.
void on_glfw_error(int, const char* description) { g_glfw_error = description != nullptr ? description : ""; }

// Repaint requests from other threads stay safe after the frame has ended.
struct WakeState {
  // Guards `alive`, so a repaint request from another thread never posts to GLFW while teardown is
  // marking the frame gone.
  std::mutex mutex;
  // Set to false by teardown() under the mutex; handles from repaint_handle() check it before
  // posting and do nothing afterwards.
  bool alive = true;
};

// A plain function form of glfwPostEmptyEvent, handed to the desktop event watch so its events
// wake a loop that is waiting.
void post_empty_event() { glfwPostEmptyEvent(); }

// The main window's geometry as kept in the state file: restored position and size, plus whether
// it was maximized.
struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool maximized = false;
  // True once a usable size is held; a geometry that is not known is neither applied at start nor
  // written out.
  bool known = false;
};

}  // namespace

// One native child window with its own ImGui context.
struct ChildSlot {
  // The key a spec is matched by in begin_child; a new slot is made only when no slot has the
  // spec's id.
  std::string id;
  std::string title;
  // Stays null when the child is drawn as an ImGui window inside the main window.
  GLFWwindow* window = nullptr;
  // The child's own ImGui context over the shared atlas; null for children drawn inside the main
  // window, which use the main context.
  ImGuiContext* context = nullptr;
  class FrameHost* host = nullptr;
  // Text of the last error GLFW reported through on_glfw_error; start() puts it into its failure
  // messages and uses its own wording while it is empty.
  bool used = false;       // hosted in this frame
  // Tells end_child to show and focus the native window after its first render, so it never
  // appears empty.
  bool is_new = false;     // created in this frame
  bool close_seen = false; // this frame's close request
  // Tells end_child whether an ImGui::Begin is open and needs its ImGui::End.
  bool body_begun = false;
  // Fixed when the slot is made: taken from the config, or forced true when no native window could
  // be created.
  bool inside_main = false;
  // Size limits last sent to the native window; they start at -1 so a first spec with other values
  // sends its limits.
  float min_w = -1, min_h = -1;
  bool dark = false;  // the title-bar look last given to the native window
};

// Owns GLFW, the main window, the main ImGui context, the shared font atlas and the child slots
// for one run_frame call; run() starts them and loops, the destructor tears them down.
class FrameHost {
 public:
  FrameHost(const FrameConfig& config, const FrameCallbacks& callbacks) : config_(config), callbacks_(callbacks) {}
  ~FrameHost() { teardown(); }

  Status run();

  // Read by run() after each frame: a request made during frame() makes the next pass poll instead
  // of wait.
  void request_repaint() { repaint_now_ = true; }
  // Keeps only the earliest pending deadline; requests for 500 ms and then 200 ms leave the 200 ms
  // one, and a later 800 ms request changes nothing.
  void request_repaint_after(std::chrono::milliseconds delay) {
    const auto when = std::chrono::steady_clock::now() + delay;
    if (!deadline_ || when < *deadline_) deadline_ = when;
  }
  // The returned function holds its own shared_ptr to the wake state, so it may outlive the host
  // and be called from any thread; after teardown it does nothing.
  std::function<void()> repaint_handle() const {
    std::shared_ptr<WakeState> wake = wake_;
    return [wake] {
      std::lock_guard lock(wake->mutex);
      if (wake->alive) glfwPostEmptyEvent();
    };
  }
  // The empty event wakes a loop waiting in glfwWaitEventsTimeout, so the close flag is seen at
  // once.
  void close_main_window() {
    glfwSetWindowShouldClose(main_, GLFW_TRUE);
    glfwPostEmptyEvent();
  }
  void restore_main_window() {
    // Only a maximized window is restored; a window in any other state is left as it is.
    if (glfwGetWindowAttrib(main_, GLFW_MAXIMIZED) != 0) glfwRestoreWindow(main_);
  }
  void set_main_inner_size(int w, int h) { glfwSetWindowSize(main_, w, h); }
  NativeWindow main_native() const { return main_native_; }
  const std::vector<std::string>& dropped() const { return dropped_; }
  // An unknown id gets an empty string; the reference stays valid because std::map nodes do not
  // move, and the texts last as long as the host.
  std::string& kept_text(std::string_view id) { return kept_[std::string(id)]; }
  bool children_inside_main() const { return config_.children_inside_main; }

  bool begin_child(const ChildWindowSpec& spec, bool& close_requested);
  void end_child();
  NativeWindow find_child(std::string_view title) const;

  // Input routing: every callback runs in its window's own ImGui context.
  static FrameHost* host_of(GLFWwindow* window);
  // The main window maps to the main context and a native child to its own; any other window gives
  // null, so its input is dropped.
  ImGuiContext* context_of(GLFWwindow* window) const;
  // Makes the loop run the next frame straight away instead of waiting.
  void note_input() { input_arrived_ = true; }
  // Copies each path, since GLFW's strings last only for the callback; frame() hands them out
  // through dropped() in the next frame.
  void note_drop(int count, const char** paths) {
    for (int i = 0; i < count; ++i) pending_drops_.emplace_back(paths[i]);
  }

 private:
  Status start();
  void frame();
  // `remake_font_texture` is false only when the main context is about to go too.
  void destroy_child(ChildSlot& slot, bool remake_font_texture = true);
  void teardown();
  void install_callbacks(GLFWwindow* window);
  void track_geometry();
  void save_state();
  void load_state();
  void register_settings_handler();
  void restore_main_font_texture();

  // Held by reference: the config and callbacks given to run_frame must outlive the host.
  const FrameConfig& config_;
  const FrameCallbacks& callbacks_;
  GLFWwindow* main_ = nullptr;
  NativeWindow main_native_ = 0;
  ImGuiContext* main_context_ = nullptr;
  // One atlas shared by the main context and every child context; made before the main context and
  // deleted only after all contexts are gone.
  ImFontAtlas* atlas_ = nullptr;
  bool glfw_started_ = false;
  bool backends_started_ = false;
  // Shared with every handle from repaint_handle(), so the state outlives the host.
  std::shared_ptr<WakeState> wake_ = std::make_shared<WakeState>();

  // True at start, so the first pass of the loop polls rather than waits.
  bool repaint_now_ = true;
  bool input_arrived_ = false;
  // The earliest time a repaint was asked for through request_repaint_after; run() wakes no later
  // than this and clears it once it has passed.
  std::optional<std::chrono::steady_clock::time_point> deadline_;

  // Held by unique_ptr so slot pointers such as current_child_ stay valid while the vector grows.
  std::vector<std::unique_ptr<ChildSlot>> children_;
  // Set by begin_child and cleared by end_child, so the two calls go in pairs.
  ChildSlot* current_child_ = nullptr;
  // Drops gathered by the callback since the last frame; moved into dropped_ at the start of
  // frame().
  std::vector<std::string> pending_drops_;
  std::vector<std::string> dropped_;
  // Texts by id handed out by kept_text; they last across frames and windows, and nothing in the
  // state handler writes them.
  std::map<std::string, std::string, std::less<>> kept_;

  // Empty when keep_widget_memory is off or no config folder is known; then nothing is loaded or
  // saved.
  std::string state_path_;
  // Time of the last save attempt; the loop saves again once auto_save_interval has passed since
  // then.
  std::chrono::steady_clock::time_point last_save_;
  Geometry geometry_;       // last known restored geometry of the main window
  // What the state file held, applied once by start() and run(); geometry_ is what gets written
  // back.
  Geometry loaded_geometry_;
};

namespace {

// A callback forwarder: switches to the window's context, forwards, restores.
template <typename Fn>
void in_context(GLFWwindow* window, Fn&& fn) {
  FrameHost* host = FrameHost::host_of(window);
  // Windows whose user pointer is not set to a host are ignored.
  if (host == nullptr) return;
  ImGuiContext* context = host->context_of(window);
  if (context == nullptr) return;
  // The previous context is put back, so a callback that arrives while another context is current
  // leaves that one in place.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  fn();
  ImGui::SetCurrentContext(previous);
  // Any routed input makes the loop run the next frame straight away.
  host->note_input();
}

}  // namespace

FrameHost* FrameHost::host_of(GLFWwindow* window) {
  return static_cast<FrameHost*>(glfwGetWindowUserPointer(window));
}

ImGuiContext* FrameHost::context_of(GLFWwindow* window) const {
  if (window == main_) return main_context_;
  for (const auto& child : children_) {
    if (child->window == window) return child->context;
  }
  return nullptr;
}

// Each callback is a capture-less lambda so it converts to GLFW's function pointer; the host is
// found again through the window's user pointer.
void FrameHost::install_callbacks(GLFWwindow* window) {
  // Must come first: every callback below finds the host only through this pointer.
  glfwSetWindowUserPointer(window, this);
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    // Forwarded to the ImGui GLFW backend inside the window's own context, so focus, buttons, keys
    // and characters reach the context that draws that window.
    in_context(w, [&] { ImGui_ImplGlfw_WindowFocusCallback(w, focused); });
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    in_context(w, [&] { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    in_context(w, [&] { ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods); });
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    in_context(w, [&] { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    in_context(w, [&] { ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods); });
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
    in_context(w, [&] { ImGui_ImplGlfw_CharCallback(w, c); });
  });
  // The pointer position is read at each frame; a move only needs that frame to happen.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) {
    if (FrameHost* host = host_of(w)) host->note_input();
  });
  // A refresh or a framebuffer resize asks for a repaint without counting as input.
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
    if (FrameHost* host = host_of(w)) host->request_repaint();
  });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
    if (FrameHost* host = host_of(w)) host->request_repaint();
  });
}

// ---- state file: ImGui's settings plus a section with the main window's geometry ----

void FrameHost::register_settings_handler() {
  // A custom settings section, [QuarvexMainWindow][Main], kept in the same ini text as ImGui's own
  // settings.
  ImGuiSettingsHandler handler;
  handler.TypeName = "QuarvexMainWindow";
  // ImGui matches a section to its handler by the hash of the type name.
  handler.TypeHash = ImHashStr(handler.TypeName);
  handler.UserData = this;
  // Only the entry named Main is read; the returned host pointer becomes the entry given to
  // ReadLineFn, and other names are skipped.
  handler.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler* h, const char* name) -> void* {
    return std::string_view(name) == "Main" ? h->UserData : nullptr;
  };
  // Each line fills one field of loaded_geometry_; only a Size line marks it known, so a section
  // without one is never applied, and unknown lines are ignored.
  handler.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    auto* self = static_cast<FrameHost*>(entry);
    Geometry& g = self->loaded_geometry_;
    int a = 0, b = 0;
    // For example "Pos=120,80" sets x to 120 and y to 80.
    if (std::sscanf(line, "Pos=%d,%d", &a, &b) == 2) {
      g.x = a;
      g.y = b;
    } else if (std::sscanf(line, "Size=%d,%d", &a, &b) == 2) {
      g.w = a;
      g.h = b;
      g.known = true;
    } else if (std::sscanf(line, "Maximized=%d", &a) == 1) {
      g.maximized = a != 0;
    }
  };
  // Writes nothing until a restored size has been seen, so the file never gets a section with an
  // unknown geometry.
  handler.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
    auto* self = static_cast<FrameHost*>(h->UserData);
    const Geometry& g = self->geometry_;
    if (!g.known) return;
    out->appendf("[%s][Main]\nPos=%d,%d\nSize=%d,%d\nMaximized=%d\n\n", h->TypeName, g.x, g.y, g.w, g.h,
                 g.maximized ? 1 : 0);
  };
  // Added to the current context, which start() has made the main one.
  ImGui::GetCurrentContext()->SettingsHandlers.push_back(handler);
}

// The maximized flag is always updated, the position and size only while the window is neither
// maximized nor iconified, so the saved size is the restored one.
void FrameHost::track_geometry() {
  if (main_ == nullptr) return;
  const bool maximized = glfwGetWindowAttrib(main_, GLFW_MAXIMIZED) != 0;
  geometry_.maximized = maximized;
  if (maximized || glfwGetWindowAttrib(main_, GLFW_ICONIFIED) != 0) return;
  glfwGetWindowPos(main_, &geometry_.x, &geometry_.y);
  glfwGetWindowSize(main_, &geometry_.w, &geometry_.h);
  // A zero width or height, as an iconified window may report, does not count as known.
  geometry_.known = geometry_.w > 0 && geometry_.h > 0;
}

void FrameHost::load_state() {
  if (state_path_.empty()) return;
  // A state file that is not a regular file of a sane size is not ours: start as without one.
  const auto file = read_own_file(state_path_);
  // A missing or cut-off file leaves ImGui's defaults in place and loaded_geometry_ unknown.
  if (!file || file->cut) return;
  ImGui::LoadIniSettingsFromMemory(file->bytes.data(), file->bytes.size());
}

void FrameHost::save_state() {
  // Stamped before the early return, so the interval restarts even when nothing is written and the
  // loop does not retry on every pass.
  last_save_ = std::chrono::steady_clock::now();
  if (state_path_.empty() || main_context_ == nullptr) return;
  // The settings and the geometry handler live in the main context, so it is made current for the
  // save and the caller's context is put back afterwards.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(main_context_);
  // Refreshes geometry_ so WriteAllFn writes the current geometry.
  track_geometry();
  std::size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  // A failed save is tried again at the next one; there is nobody to tell.
  (void)write_own_file(state_path_, std::string_view(text, size));
  ImGui::SetCurrentContext(previous);
}

// ---- start and the loop ----

Status FrameHost::start() {
  // Installed before glfwInit so a failing start is described.
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() == GLFW_FALSE) {
    return fail(g_glfw_error.empty() ? "the window system could not be started" : g_glfw_error);
  }
  glfw_started_ = true;

  // An OpenGL 3.0 context, which is what GLSL_VERSION targets.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // Created hidden; run() shows it only after the creation callback, with the saved size and
  // position already applied.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  main_ = glfwCreateWindow(config_.width, config_.height, config_.title.c_str(), nullptr, nullptr);
  if (main_ == nullptr) {
    return fail("the main window could not be created: " +
                (g_glfw_error.empty() ? std::string("no OpenGL 3 context") : g_glfw_error));
  }
  // Only a minimum is set; the maximum stays free.
  glfwSetWindowSizeLimits(main_, config_.min_width, config_.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_window_icons(main_, config_.icons);
  glfwMakeContextCurrent(main_);
  // Swaps do not wait for vertical sync; the loop paces itself by waiting for events.
  glfwSwapInterval(0);
  main_native_ = native_window_of(main_);

  // The watch wakes the loop with an empty event; frame() then pumps the desktop events.
  if (start_desktop_toolkit()) start_desktop_event_watch(post_empty_event);

  IMGUI_CHECKVERSION();
  // The atlas belongs to the host and is deleted in teardown after every context that uses it.
  atlas_ = IM_NEW(ImFontAtlas)();
  load_frame_fonts(*atlas_);
  main_context_ = ImGui::CreateContext(atlas_);
  ImGui::SetCurrentContext(main_context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // saved by us on our own schedule
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames while idle
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Registered before load_state, so the geometry section in the file is recognised.
  register_settings_handler();
  if (config_.keep_widget_memory) {
    state_path_ = frame_state_path(config_.app_name);
    load_state();
  }
  // `false` keeps the backend from installing its own GLFW callbacks; install_callbacks routes
  // input through in_context instead.
  if (!ImGui_ImplGlfw_InitForOpenGL(main_, false) || !ImGui_ImplOpenGL3_Init(GLSL_VERSION)) {
    return fail("the OpenGL renderer could not be started");
  }
  backends_started_ = true;
  install_callbacks(main_);
  // Drops are taken only on the main window.
  glfwSetDropCallback(main_, [](GLFWwindow* w, int count, const char** paths) {
    if (FrameHost* host = host_of(w)) {
      host->note_drop(count, paths);
      host->note_input();
    }
  });

  // The saved size is raised to the configured minimum: a saved 500x300 with a minimum of 640x480
  // becomes 640x480; the position is used as saved.
  if (loaded_geometry_.known) {
    glfwSetWindowSize(main_, std::max(loaded_geometry_.w, config_.min_width),
                      std::max(loaded_geometry_.h, config_.min_height));
    glfwSetWindowPos(main_, loaded_geometry_.x, loaded_geometry_.y);
  }
  return ok_status();
}

Status FrameHost::run() {
  Status started = start();
  // A failed start returns before the loop; the destructor still tears down whatever had been
  // started.
  if (!started) return started;

  {
    FrameContext context(*this);
    if (callbacks_.on_create) callbacks_.on_create(context);
  }
  // Shown only now, after the creation callback themed it.
  glfwShowWindow(main_);
  // Maximized only after showing, from the flag the state file held.
  if (loaded_geometry_.maximized) glfwMaximizeWindow(main_);
  track_geometry();
  // The auto-save interval counts from the first shown frame.
  last_save_ = std::chrono::steady_clock::now();

  bool run_now = true;
  while (glfwWindowShouldClose(main_) == GLFW_FALSE) {
    if (run_now) {
      glfwPollEvents();
    } else {
      // An idle window still wakes for the next save of the state file.
      auto wake_at = last_save_ + config_.auto_save_interval;
      if (deadline_ && *deadline_ < wake_at) wake_at = *deadline_;
      const auto left = wake_at - std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(left).count();
      // A time already passed skips the wait and only polls.
      if (seconds > 0) glfwWaitEventsTimeout(seconds);
      glfwPollEvents();
    }
    // A close seen in these events ends the loop without drawing another frame.
    if (glfwWindowShouldClose(main_) != GLFW_FALSE) break;
    // A passed deadline is cleared, so the next wait falls back to the save time.
    if (deadline_ && *deadline_ <= std::chrono::steady_clock::now()) deadline_.reset();
    // ImGui 1.86 shows the effect of an input one frame after the frame that saw it.
    const bool had_input = input_arrived_;
    input_arrived_ = false;
    repaint_now_ = false;
    frame();
    // Another frame runs straight away after one with input or with a repaint request made during
    // it; otherwise the next pass waits.
    run_now = had_input || repaint_now_;
    // Saves at most once per interval, and only at the end of a pass.
    if (std::chrono::steady_clock::now() - last_save_ >= config_.auto_save_interval) save_state();
  }
  // on_exit runs while the windows still exist and before the final save; teardown follows in the
  // destructor.
  if (callbacks_.on_exit) callbacks_.on_exit();
  save_state();
  return ok_status();
}

void FrameHost::frame() {
  // Desktop events are pumped at the start of each frame, and any of them asks for another frame.
  if (pump_desktop_events()) request_repaint();
  // The drops gathered before this frame become this frame's dropped(), seen by on_frame for this
  // one frame only.
  dropped_ = std::move(pending_drops_);
  pending_drops_.clear();

  // Child windows change the current GL and ImGui contexts, so the main ones are made current
  // before the main frame begins and again before it renders.
  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  // Slots not hosted again by on_frame stay unused and are destroyed below.
  for (auto& child : children_) child->used = false;

  {
    FrameContext context(*this);
    if (callbacks_.on_frame) callbacks_.on_frame(context);
  }

  ImGui::SetCurrentContext(main_context_);
  glfwMakeContextCurrent(main_);
  ImGui::Render();
  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(main_, &fb_w, &fb_h);
  glViewport(0, 0, fb_w, fb_h);
  const std::array<float, 4> clear =
      callbacks_.clear_color ? callbacks_.clear_color() : std::array<float, 4>{0, 0, 0, 1};
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(main_);

  // Child windows not hosted in this frame are gone.
  for (auto it = children_.begin(); it != children_.end();) {
    if (!(*it)->used) {
      destroy_child(**it);
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
  // Tracked every frame, so the save at exit has the last restored geometry even if the window is
  // maximized by then.
  track_geometry();
}

// ---- child windows ----

bool FrameHost::begin_child(const ChildWindowSpec& spec, bool& close_requested) {
  ChildSlot* slot = nullptr;
  for (auto& child : children_) {
    if (child->id == spec.id) slot = child.get();
  }
  // The slot and its native window are made only on the first call with a given id; later calls
  // reuse them.
  const bool is_new = slot == nullptr;
  if (is_new) {
    children_.push_back(std::make_unique<ChildSlot>());
    slot = children_.back().get();
    slot->id = spec.id;
    slot->title = spec.title;
    slot->host = this;
    slot->inside_main = config_.children_inside_main;
    if (!slot->inside_main) {
      // Clears the hints the main window left before setting the child's own.
      glfwDefaultWindowHints();
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
      glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
      glfwWindowHint(GLFW_RESIZABLE, spec.resizable ? GLFW_TRUE : GLFW_FALSE);
      glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
      // The main window is passed as the share window, so the child's GL context shares objects
      // such as textures with the main one.
      slot->window = glfwCreateWindow(static_cast<int>(spec.width), static_cast<int>(spec.height),
                                      spec.title.c_str(), nullptr, main_);
      glfwMakeContextCurrent(main_);
      // Without a second native window the child is drawn inside the main window.
      if (slot->window == nullptr) slot->inside_main = true;
    }
    if (!slot->inside_main) {
      GLFWwindow* w = slot->window;
      set_window_icons(w, config_.icons);
      // Centred on the main window's outer rectangle, the height counted with a 32-point title bar.
      int mx = 0, my = 0, mw = 0, mh = 0, left = 0, top = 0, right = 0, bottom = 0;
      glfwGetWindowPos(main_, &mx, &my);
      glfwGetWindowSize(main_, &mw, &mh);
      glfwGetWindowFrameSize(main_, &left, &top, &right, &bottom);
      const FrameRect outer{static_cast<float>(mx - left), static_cast<float>(my - top),
                            static_cast<float>(mw + left + right), static_cast<float>(mh + top + bottom)};
      const auto corner = centred_child_position(outer, spec.width, spec.height);
      glfwSetWindowPos(w, static_cast<int>(std::lround(corner[0])) + left,
                       static_cast<int>(std::lround(corner[1])) + top);
      const NativeWindow native = native_window_of(w);
      // The child is owned by the main window at the native level.
      set_window_owner(native, main_native_);
      set_window_theme_variant(native, dark_mode);
      slot->dark = dark_mode;

      // The child's GL context must be current while its ImGui context and backends are set up.
      glfwMakeContextCurrent(w);
      glfwSwapInterval(0);
      slot->context = ImGui::CreateContext(atlas_);
      ImGui::SetCurrentContext(slot->context);
      ImGui::GetIO().IniFilename = nullptr;
      ImGui::GetIO().ConfigInputTextCursorBlink = false;
      ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
      // Again `false`: input reaches this context through install_callbacks.
      ImGui_ImplGlfw_InitForOpenGL(w, false);
      ImGui_ImplOpenGL3_Init(GLSL_VERSION);
      install_callbacks(w);
      // Leaves the main contexts current for the rest of the main frame.
      ImGui::SetCurrentContext(main_context_);
      glfwMakeContextCurrent(main_);
    }
  }
  // These flags are reset on each call, for new and reused slots alike.
  slot->used = true;
  slot->is_new = is_new;
  slot->close_seen = false;
  slot->body_begun = false;
  current_child_ = slot;

  // An inside-main child is an ordinary ImGui window in the main frame; the "###id" label keeps
  // its position and size when the title changes.
  if (slot->inside_main) {
    // The size is applied only when the window appears, so a user's resize stays.
    ImGui::SetNextWindowSize(ImVec2(spec.width, spec.height), ImGuiCond_Appearing);
    if (spec.min_width > 0 || spec.min_height > 0) {
      ImGui::SetNextWindowSizeConstraints(ImVec2(spec.min_width, spec.min_height), ImVec2(FLT_MAX, FLT_MAX));
    }
    // NoSavedSettings keeps the panel's size out of the state file.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (!spec.resizable) flags |= ImGuiWindowFlags_NoResize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CHILD_PANEL_MARGIN, CHILD_PANEL_MARGIN));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, panel_fill());
    bool open = true;
    const std::string label = spec.title + "###" + spec.id;
    const bool visible = ImGui::Begin(label.c_str(), &open, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    // ImGui needs End after every Begin, visible or not, so body_begun is set whatever Begin
    // returned.
    slot->body_begun = true;
    // A click on the close button returns false so the body is skipped; end_child must still
    // follow.
    if (!open) {
      slot->close_seen = true;
      close_requested = true;
      request_repaint();  // the window goes in the next frame, which must come
      return false;
    }
    return visible;
  }

  GLFWwindow* w = slot->window;
  // The native title is touched only when the spec's title changed.
  if (slot->title != spec.title) {
    slot->title = spec.title;
    glfwSetWindowTitle(w, spec.title.c_str());
  }
  // Values at or below 0 mean no limit on that side.
  if (spec.min_width != slot->min_w || spec.min_height != slot->min_h) {
    slot->min_w = spec.min_width;
    slot->min_h = spec.min_height;
    glfwSetWindowSizeLimits(w, spec.min_width > 0 ? static_cast<int>(spec.min_width) : GLFW_DONT_CARE,
                            spec.min_height > 0 ? static_cast<int>(spec.min_height) : GLFW_DONT_CARE,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
  // The title-bar look follows the theme; the X server is asked only when the theme changed.
  if (slot->dark != dark_mode) {
    slot->dark = dark_mode;
    set_window_theme_variant(native_window_of(w), dark_mode);
  }

  // The close flag is reset so the native window stays until the caller stops hosting it; frame()
  // then destroys it.
  if (glfwWindowShouldClose(w) != GLFW_FALSE) {
    glfwSetWindowShouldClose(w, GLFW_FALSE);
    slot->close_seen = true;
    close_requested = true;
    request_repaint();  // the window goes in the next frame, which must come
  }

  glfwMakeContextCurrent(w);
  ImGui::SetCurrentContext(slot->context);
  // The main style is copied on every frame so theme changes reach the child.
  ImGui::GetStyle() = main_context_->Style;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  // A frame is begun even on a close request, so end_child's Render has a frame to end; no body
  // window is opened.
  if (slot->close_seen) return false;

  // The body window covers the whole client area of the native window, without decoration.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CHILD_PANEL_MARGIN, CHILD_PANEL_MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, panel_fill());
  ImGui::Begin("##child_body", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  slot->body_begun = true;
  return true;
}

// current_child_ is cleared first; a call with no child begun does nothing.
void FrameHost::end_child() {
  ChildSlot* slot = current_child_;
  current_child_ = nullptr;
  if (slot == nullptr) return;
  if (slot->inside_main) {
    if (slot->body_begun) ImGui::End();
    return;
  }
  if (slot->body_begun) ImGui::End();
  // Renders the child's context into its own framebuffer, whose GL context begin_child made
  // current.
  ImGui::Render();
  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(slot->window, &fb_w, &fb_h);
  glViewport(0, 0, fb_w, fb_h);
  const ImVec4 fill = panel_fill();
  glClearColor(fill.x, fill.y, fill.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(slot->window);
  // A new window is shown and focused after its first drawn frame, unless it was closed in that
  // frame, and one more frame is asked for.
  if (slot->is_new && !slot->close_seen) {
    glfwShowWindow(slot->window);
    glfwFocusWindow(slot->window);
    request_repaint();
  }
  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
}

// Rebuilds the main renderer's font texture from the shared atlas in the main GL context.
void FrameHost::restore_main_font_texture() {
  // A child renderer's shutdown deletes the texture the shared atlas points at.
  glfwMakeContextCurrent(main_);
  ImGui::SetCurrentContext(main_context_);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// Shuts down in this order, inside the child's own contexts: renderer, platform backend, ImGui
// context, then the native window.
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
    // Rebuilt only while the main renderer has been started and the main context still exists.
    if (remake_font_texture && main_context_ != nullptr && backends_started_) restore_main_font_texture();
  }
  // Leaves the main contexts current whatever was destroyed.
  if (main_ != nullptr) glfwMakeContextCurrent(main_);
  if (main_context_ != nullptr) ImGui::SetCurrentContext(main_context_);
}

// Gives 0 when no native child has that title, which includes children drawn inside the main
// window.
NativeWindow FrameHost::find_child(std::string_view title) const {
  for (const auto& child : children_) {
    if (child->window != nullptr && child->title == title) return native_window_of(child->window);
  }
  return 0;
}

// The wake state goes first so other threads stop posting, children before the main context, the
// atlas after all contexts, and windows before glfwTerminate.
void FrameHost::teardown() {
  {
    std::lock_guard lock(wake_->mutex);
    wake_->alive = false;
  }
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

// ---- the services handed to callbacks ----

void FrameContext::request_repaint() { host_.request_repaint(); }
void FrameContext::request_repaint_after(std::chrono::milliseconds delay) { host_.request_repaint_after(delay); }
std::function<void()> FrameContext::repaint_handle() const { return host_.repaint_handle(); }
void FrameContext::close_main_window() { host_.close_main_window(); }
void FrameContext::restore_main_window() { host_.restore_main_window(); }
void FrameContext::set_main_inner_size(int width, int height) { host_.set_main_inner_size(width, height); }
NativeWindow FrameContext::main_native_window() const { return host_.main_native(); }
const std::vector<std::string>& FrameContext::dropped_paths() const { return host_.dropped(); }
bool FrameContext::begin_child_window(const ChildWindowSpec& spec, bool& close_requested) {
  return host_.begin_child(spec, close_requested);
}
void FrameContext::end_child_window() { host_.end_child(); }
bool FrameContext::children_inside_main() const { return host_.children_inside_main(); }
std::string& FrameContext::kept_text(std::string_view id) { return host_.kept_text(id); }
ImFont* FrameContext::regular_font(float size) const { return baked_regular_font(size); }
ImFont* FrameContext::mono_font(float size) const { return baked_mono_font(size); }

namespace {
// Set only while run_frame runs, so find_child_native_window gives 0 outside a run.
FrameHost* g_running_host = nullptr;
}

NativeWindow find_child_native_window(std::string_view title) {
  return g_running_host != nullptr ? g_running_host->find_child(title) : 0;
}

Status run_frame(const FrameConfig& config, const FrameCallbacks& callbacks) {
  FrameHost host(config, callbacks);
  g_running_host = &host;
  Status status = host.run();
  g_running_host = nullptr;
  return status;
}

namespace {
// A folder "/cfg" and app "quarvex" give "/cfg/quarvex/data/imgui.ini"; no folder gives an empty
// path, which turns loading and saving off.
std::string state_path_under(const std::optional<std::string>& config_folder, std::string_view app_name) {
  if (!config_folder) return {};
  return *config_folder + "/" + std::string(app_name) + "/data/imgui.ini";
}
}  // namespace

// Takes the environment values as arguments instead of reading them.
std::string frame_state_path(std::string_view app_name, const char* xdg_config_home, const char* home) {
  return state_path_under(user_config_folder(xdg_config_home, home), app_name);
}

std::string frame_state_path(std::string_view app_name) { return state_path_under(user_config_folder(), app_name); }

// The height counts a 32-point title bar so the whole window is centred: a 1200x900 rectangle at
// (0, 0) and a 400x300 child give (400, 284).
std::array<float, 2> centred_child_position(const FrameRect& main, float w, float h) {
  const float cx = main.x + main.w / 2.0f;
  const float cy = main.y + main.h / 2.0f;
  return {cx - w / 2.0f, cy - (h + 32.0f) / 2.0f};
}

}  // namespace quarvex
