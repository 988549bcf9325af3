// Inside the frame (not for callers, who see frame.h): FrameHost, the running frame that owns the
// GLFW windows, their ImGui contexts, the shared font atlas, the repaint schedule and the state
// file. Its rooms, each a file:
//   loop.cpp                start, the event-driven main loop, one frame, teardown, run_frame
//   input.cpp               GLFW callbacks routing each window's input into its own context
//   child_windows.cpp       child windows: native ones, or drawn inside the main window
//   state_file.cpp          ImGui's settings plus the main window's geometry, loaded and saved
//                           (what of the file the toolkit may read: state_text.h)
//   fonts.cpp               the baked fonts and the window icons
//   font_faces.cpp          the faces text is shaped and drawn with
//   text_layout.cpp         text laid out in reading order, shaped, cached and drawn
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/frame/frame.h"
#include "gui/frame/button_events.h"
#include "gui/frame/key_release_hold.h"
#include "gui/frame/state_text.h"

struct GLFWmonitor;
struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;

namespace quarvex {

// Repaint requests from other threads stay safe after the frame has ended.
struct WakeState {
  std::mutex mutex;
  bool alive = true;
  // A wake-up event is on its way and the loop has not yet woken for it: further requests add
  // nothing (each costs the sending thread a round with the window system, and a search sends
  // thousands), since the loop looks at all work there is once it wakes.
  std::atomic<bool> posted{false};
};

// A stored geometry made to fit `work` (the monitor's work area): the size at least the minimum
// and at most the work area, the window moved onto it.
WindowGeometry fit_to_work_area(WindowGeometry g, const FrameRect& work, int min_w, int min_h);

// The monitor's work area (the screen less the desktop's panels); absent when it reports none.
std::optional<FrameRect> monitor_work_area(GLFWmonitor* monitor);

// When a window's frame was last put on screen, and what drawing and swapping it took.
struct ShowPace {
  std::chrono::steady_clock::time_point last_shown;
  std::chrono::steady_clock::duration cost{};
};

// A display refreshes about every 16 ms: catch-up frames between two refreshes go unshown, and
// so do those within eight times what showing the last one took, so that where the window is
// drawn in software, showing takes at most about a ninth of the time spent taking rows. One
// slow show (a busy display server) leaves at most 100 ms unshown, so progress stays visible.
inline std::chrono::steady_clock::duration show_gap(std::chrono::steady_clock::duration last_cost) {
  using std::chrono::milliseconds;
  return std::clamp<std::chrono::steady_clock::duration>(8 * last_cost, milliseconds(16), milliseconds(100));
}

// One child window: a native window with its own ImGui context, or a window inside the main one.
struct ChildSlot {
  std::string id;
  std::string title;
  GLFWwindow* window = nullptr;
  ImGuiContext* context = nullptr;
  bool used = false;        // hosted in this frame
  bool is_new = false;      // created in this frame
  bool close_seen = false;  // this frame's close request
  bool body_begun = false;
  bool inside_main = false;
  float min_w = -1, min_h = -1;
  bool dark = false;  // the title-bar look last given to the native window
  bool focus_pending = false;  // inside the main window: to the front when next drawn
  ShowPace pace;
  KeyReleaseHold keys;
  ButtonEventQueue buttons;
};

class FrameHost {
 public:
  FrameHost(const FrameConfig& config, const FrameCallbacks& callbacks) : config_(config), callbacks_(callbacks) {}
  ~FrameHost() { teardown(); }
  FrameHost(const FrameHost&) = delete;
  FrameHost& operator=(const FrameHost&) = delete;

  Status run();

  // What FrameContext forwards to.
  void request_repaint() { repaint_now_ = true; }
  void request_catch_up_frame() { catch_up_ = true; }
  void request_catch_up_on_wake() { catch_up_on_wake_ = true; }
  bool answering_input() const { return frames_for_input_ > 0; }
  void request_repaint_after(std::chrono::milliseconds delay);
  std::function<void()> repaint_handle() const;
  void close_main_window();
  void restore_main_window();
  void set_main_inner_size(int w, int h);
  NativeWindow main_native() const { return main_native_; }
  const std::vector<std::string>& dropped() const { return dropped_; }
  std::string& kept_text(std::string_view id) { return kept_[std::string(id)]; }
  bool children_inside_main() const { return config_.children_inside_main; }
  bool begin_child(const ChildWindowSpec& spec, bool& close_requested);
  void end_child();
  void focus_child(std::string_view id);

  NativeWindow find_child(std::string_view title) const;

  // Input routing (input.cpp): every callback runs in its window's own ImGui context.
  static FrameHost* host_of(GLFWwindow* window);
  ImGuiContext* context_of(GLFWwindow* window) const;
  void note_input() { input_arrived_ = true; }
  KeyReleaseHold* key_hold_of(GLFWwindow* window);
  ButtonEventQueue* buttons_of(GLFWwindow* window);
  void note_drop(GLFWwindow* window, int count, const char** paths);

 private:
  // loop.cpp
  Status start();
  Status open_main_window();
  void start_main_context();
  void wait_for_events(bool run_now);
  // `catching_up`: the previous frame asked for a catch-up frame.
  void frame(bool catching_up);
  void render_main_window();
  // Whether a catch-up frame of a window with this pace would be put on screen now.
  bool show_due(const ShowPace& pace) const;
  // A catch-up frame that follows no input and falls before the window's next show.
  bool goes_unseen(bool catch_up, const ShowPace& pace) const {
    return catch_up && frames_for_input_ == 0 && !show_due(pace);
  }
  // Puts the current context's rendered frame on `window` over a clear in `fill`, unless it is a
  // catch-up frame too soon after the window's last shown one (a new window is always shown).
  void show_frame(GLFWwindow* window, const std::array<float, 4>& fill, ShowPace& pace, bool new_window = false);
  void teardown();

  // input.cpp
  void install_callbacks(GLFWwindow* window);
  // Before the window's NewFrame, in its context: the key releases held back for this frame.
  void replay_held_keys(GLFWwindow* window, KeyReleaseHold& keys);
  // After the backend's NewFrame, before ImGui's: the buttons and the pointer this frame sees.
  void apply_button_events(ButtonEventQueue& buttons);

  // child_windows.cpp
  ChildSlot& child_slot(const ChildWindowSpec& spec);
  void open_native_child(ChildSlot& slot, const ChildWindowSpec& spec);
  void place_on_main_window(GLFWwindow* child, const ChildWindowSpec& spec);
  void start_child_context(ChildSlot& slot, const ChildWindowSpec& spec);
  bool begin_child_inside_main(ChildSlot& slot, const ChildWindowSpec& spec, bool& close_requested);
  void follow_child_spec(ChildSlot& slot, const ChildWindowSpec& spec);
  void apply_child_minimum_size(ChildSlot& slot, const ChildWindowSpec& spec);
  bool begin_native_child_frame(ChildSlot& slot, bool& close_requested);
  void remove_unused_children();
  // `remake_font_texture` is false only when the main context is about to go too.
  void destroy_child(ChildSlot& slot, bool remake_font_texture = true);
  void restore_main_font_texture();
  void adopt_font_atlas(ImFontAtlas* fresh);

  // state_file.cpp
  void register_settings_handler();
  // The main window's moves, resizes, (un)maximizing and minimizing mark its geometry for the
  // next frame to read: reading it costs server round trips, so frames without such a change skip it.
  void install_geometry_callbacks();
  void track_geometry();
  void load_state();
  void save_state();
  void apply_loaded_geometry();

  const FrameConfig& config_;
  const FrameCallbacks& callbacks_;
  GLFWwindow* main_ = nullptr;
  NativeWindow main_native_ = 0;
  ImGuiContext* main_context_ = nullptr;
  ImFontAtlas* atlas_ = nullptr;
  bool glfw_started_ = false;
  bool backends_started_ = false;
  std::shared_ptr<WakeState> wake_ = std::make_shared<WakeState>();
  // What a font bake calls when it is done; made once, not every frame (after wake_, which it holds).
  std::function<void()> font_baked_ = repaint_handle();

  bool repaint_now_ = true;
  bool catch_up_ = false;  // this frame need not be shown (see request_catch_up_frame)
  bool catch_up_on_wake_ = false;  // the next frame, when woken, is a catch-up one too
  ShowPace main_pace_;
  bool input_arrived_ = false;
  int frames_for_input_ = 0;  // frames still to run and show for the last input (see run)
  KeyReleaseHold main_keys_;
  ButtonEventQueue main_buttons_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

  std::vector<std::unique_ptr<ChildSlot>> children_;
  ChildSlot* current_child_ = nullptr;
  std::vector<std::string> pending_drops_;
  std::vector<std::string> dropped_;
  std::map<std::string, std::string, std::less<>> kept_;

  std::string state_path_;
  std::chrono::steady_clock::time_point last_save_;
  WindowGeometry geometry_;  // last known restored geometry of the main window
  bool geometry_changed_ = true;
  WindowGeometry loaded_geometry_;
  GeometrySettings geometry_settings_{&loaded_geometry_, &geometry_};
};

// The OpenGL 3 shading language the renderers of every window use.
inline constexpr const char* GLSL_VERSION = "#version 130";

}  // namespace quarvex
