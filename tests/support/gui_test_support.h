// Test support for the windowed program: a headless ImGui context, a frame that records what the
// pass asked of it and a scoped environment variable (temporary folders: support/temp_folder.h).
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/frame/fonts.h"
#include "support/temp_folder.h"

namespace quarvex::test_support {

// The view holds exactly `indices`, sorted by the app's column in the given direction (the view is
// always sorted); keys are made for rows that have none yet.
inline void set_view(SearchApp& app, std::vector<std::size_t> indices, bool ascending = true) {
  for (std::size_t i = app.view.keys.size(); i < app.results->size(); ++i) app.view.keys.push_back((*app.results)[i]);
  app.view.sort_ascending = ascending;
  app.view.order.assign(std::move(indices), ascending, app.view.sort_column, *app.results, app.view.keys);
}

enum class HeadlessFonts { ImGuiDefault, Frame };

// One ImGui context with a built font atlas; frames are begun and rendered without a window.
// With HeadlessFonts::Frame the atlas holds the fonts the program's frame bakes.
class HeadlessImGui {
 public:
  explicit HeadlessImGui(float width = 1120, float height = 760, HeadlessFonts fonts = HeadlessFonts::ImGuiDefault) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    if (fonts == HeadlessFonts::Frame) load_frame_fonts(*io.Fonts);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  void set_size(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

  // Runs one frame with `body` between NewFrame and Render.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }

  // A click at (x, y): pointer moves there, button down for one frame, up the next.
  void click(float x, float y, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }

 private:
  ImGuiContext* context_ = nullptr;
};

// Records the pass's requests; child windows are drawn as ordinary ImGui windows.
class RecordingFrame final : public FrameServices {
 public:
  void request_repaint() override {
    ++repaints;
    commands.emplace_back("repaint");
  }
  void request_repaint_after(std::chrono::milliseconds delay) override { timed_repaints.push_back(delay); }
  std::function<void()> repaint_handle() const override {
    return [] {};
  }
  void request_catch_up_frame() override { ++catch_up_requests; }
  void request_catch_up_on_wake() override { ++catch_up_on_wake_requests; }
  void close_main_window() override { ++close_requests; }
  void restore_main_window() override { commands.emplace_back("restore"); }
  void set_main_inner_size(int width, int height) override {
    commands.push_back("inner-size " + std::to_string(width) + "x" + std::to_string(height));
  }
  bool begin_child_window(const ChildWindowSpec& spec, bool&) override {
    child_titles.push_back(spec.title);
    return ImGui::Begin(spec.title.c_str());
  }
  void end_child_window() override { ImGui::End(); }
  void focus_child_window(std::string_view id) override { focused_children.emplace_back(id); }

  int repaints = 0;
  int catch_up_requests = 0;
  int catch_up_on_wake_requests = 0;
  int close_requests = 0;
  std::vector<std::chrono::milliseconds> timed_repaints;
  std::vector<std::string> child_titles;
  std::vector<std::string> focused_children;
  std::vector<std::string> commands;  // repaints and main-window commands, in order
};

// Sets (or with nullopt unsets) an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quarvex::test_support
