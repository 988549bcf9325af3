// The windowed program's frame: the main GLFW window, separate native child windows (one ImGui
// context each, one shared font atlas), repaint requests, fonts, GTK pumping and the state file.
// The frame's own objects, each for one thing:
//   FrameHost     (host.h, inside the frame) the running frame: owns windows, contexts, loop
//   FrameServices what the per-frame pass asks of the frame; tests give their own to run it headless
//   FrameContext  the handle the callbacks get: the real FrameServices and the rest of the frame's
//                 requests, forwarded to FrameHost (so no GLFW or ImGui internals reach this header)
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/window_system.h"

struct ImFont;

namespace quarvex {

// One RGBA picture (8 bits per channel, rows top to bottom) for window icons.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

struct FrameConfig {
  std::string app_name = "Quarvex";  // names the folder of the state file
  std::string title = "Quarvex";
  int width = 1120;                  // inner size in points
  int height = 760;
  int min_width = 900;
  int min_height = 700;
  std::vector<IconImage> icons;      // any sizes; empty = no icon
  std::chrono::seconds auto_save_interval{30};
  bool keep_widget_memory = true;    // ImGui's settings go into the state file
  bool children_inside_main = false; // draw child windows inside the main window
};

// What a child window looks like; rebuilt by the caller in every frame it is open.
struct ChildWindowSpec {
  std::string id;         // stable identity, distinct per window
  std::string title;
  float width = 400;      // inner size in points
  float height = 300;
  float min_width = 0;    // 0 = no minimum
  float min_height = 0;
  bool resizable = false;
  bool maximize_button = false;
  bool keyboard_navigation = true;  // off: the window reads only the keys it handles itself
};

class FrameHost;

// What the per-frame pass needs of the frame, on the UI thread. FrameContext is the real one.
class FrameServices {
 public:
  virtual ~FrameServices() = default;
  // Repaints of the main window: now, or no later than after `delay`.
  virtual void request_repaint() = 0;
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // A repaint request that any thread may call at any time, also after the frame has ended.
  virtual std::function<void()> repaint_handle() const = 0;
  // Work is still waiting (search events beyond this frame's share): the next frame runs at once,
  // and each window shows this one only when its last shown frame is a display interval old, so
  // that taking rows is not held to the pace of drawing them.
  virtual void request_catch_up_frame() {}
  // More work is on its way (a search still sends rows): the next frame runs when it is woken, as
  // a catch-up frame, so that rows which come faster than frames are shown still skip drawing.
  virtual void request_catch_up_on_wake() {}
  // This frame answers input (it or one of the two frames after it that show its effect): work
  // that may wait takes less of it.
  virtual bool answering_input() const { return false; }
  virtual void close_main_window() = 0;
  // The main window's native handle (owner of our dialogs); 0 when there is none.
  virtual NativeWindow main_native_window() const { return 0; }
  // Installs the dark or the light look (window_theme.h) and themes the main window's title bar:
  // at start-up and whenever the look changes.
  void set_look(bool dark);
  // Commands to the main window: leave the maximized state; set the inner size in points.
  virtual void restore_main_window() {}
  virtual void set_main_inner_size(int /*width*/, int /*height*/) {}
  // A child window for this frame (see FrameContext::begin_child_window).
  virtual bool begin_child_window(const ChildWindowSpec& spec, bool& close_requested) = 0;
  virtual void end_child_window() = 0;
  // Brings the open child window of this id to the front; nothing when none is open.
  virtual void focus_child_window(std::string_view /*id*/) {}
  // A text that survives frames, kept by id for the run (empty when never set).
  virtual std::string& kept_text(std::string_view id) {
    auto found = kept_texts_.find(id);
    if (found == kept_texts_.end()) found = kept_texts_.emplace(std::string(id), std::string()).first;
    return found->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> kept_texts_;
};

// Handed to the creation and per-frame callbacks; valid only during the call, on the UI thread.
class FrameContext : public FrameServices {
 public:
  explicit FrameContext(FrameHost& host) : host_(host) {}

  void request_repaint() override;
  void request_repaint_after(std::chrono::milliseconds delay) override;
  std::function<void()> repaint_handle() const override;
  void request_catch_up_frame() override;
  void request_catch_up_on_wake() override;
  bool answering_input() const override;

  void close_main_window() override;
  void restore_main_window() override;
  void set_main_inner_size(int width, int height) override;
  NativeWindow main_native_window() const override;

  // Paths dropped on any window of ours since the previous frame (UTF-8 bytes as given): a drop on a
  // child window counts as one on the main window.
  const std::vector<std::string>& dropped_paths() const;

  // A child window for this frame. Between begin and end the child's ImGui context is current and
  // one panel fills the window (inner margin 16, themed fill). `close_requested` is set when the
  // user asked to close the window; then begin returns false and only end_child_window follows.
  // New windows are created hidden, centred on the main window, then shown and focused. A window
  // not hosted in a frame is removed at the end of that frame.
  bool begin_child_window(const ChildWindowSpec& spec, bool& close_requested) override;
  void end_child_window() override;
  void focus_child_window(std::string_view id) override;
  bool children_inside_main() const;

  std::string& kept_text(std::string_view id) override;

  // DejaVu Sans / Sans Mono loaded at a few sizes (points); the nearest size is answered. Size 0
  // is the normal text size. ImGui's own font stands in when the DejaVu files are missing.
  ImFont* regular_font(float size = 0) const;
  ImFont* mono_font(float size = 0) const;

 private:
  FrameHost& host_;
};

struct FrameCallbacks {
  // Once, when the main window exists; the main ImGui context is current.
  std::function<void(FrameContext&)> on_create;
  // Once per frame between NewFrame and Render of the main window.
  std::function<void(FrameContext&)> on_frame;
  // In place of a frame that would be neither shown nor follow input (a catch-up frame within
  // the show interval, see request_catch_up_frame): only the work that waits, with no NewFrame,
  // no widgets and no Render, so that taking rows is not held to the cost of drawing them. The
  // toolkit sees nothing of it. Absent: every frame is a whole one.
  std::function<void(FrameContext&)> on_catch_up;
  // Once after the main window closed, before anything is torn down.
  std::function<void()> on_exit;
  // The main window's clear colour (red, green, blue, alpha from 0 to 1), read every frame.
  std::function<std::array<float, 4>()> clear_color;
};

// Opens the main window and runs frames until it closes. Fails with a description when the
// frame cannot start (no display, no OpenGL).
Status run_frame(const FrameConfig& config, const FrameCallbacks& callbacks);

// The native window of the child window of ours that currently has exactly this title (never the
// main window); 0 when there is none.
NativeWindow find_child_native_window(std::string_view title);

// Where the frame keeps its state file: $XDG_CONFIG_HOME when absolute, else $HOME/.config, then
// APP/data/imgui.ini. Empty when neither is available.
std::string frame_state_path(std::string_view app_name, const char* xdg_config_home, const char* home);
// The same from the environment.
std::string frame_state_path(std::string_view app_name);

// Outer top-left corner of a child window of inner size w x h centred on `main` (outer
// rectangle), moved into `screen` (the work area) as far as it fits.
struct FrameRect {
  float x = 0, y = 0, w = 0, h = 0;
};
std::array<float, 2> centred_child_position(const FrameRect& main, float w, float h,
                                            const std::optional<FrameRect>& screen = std::nullopt);

}  // namespace quarvex
