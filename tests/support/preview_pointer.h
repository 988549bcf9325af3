// The preview window driven with the pointer and keys on an X server, for on-screen tests: where
// its text rows stand, a pointer that gives each step a frame, and copying through the clipboard.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/polling.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex::test_support {

inline constexpr const char* PREVIEW_TITLE = "Quarvex - File Preview";
// Where the rows are in the preview window: its panel margin, the line number box, and the
// first row's top below the bars; rows are 22 points high.
inline constexpr float PANEL_MARGIN = 16.0f;
inline constexpr float NUMBER_BOX = 68.0f;
inline constexpr float FIRST_ROW_TOP = 170.0f;
inline constexpr float ROW_HEIGHT = 22.0f;

inline int run_in(const std::vector<std::string>& args, const std::filesystem::path& out) {
  return run_program(args, out.string());
}

// xdotool on one window; every step waits long enough for a frame to see it.
struct Pointer {
  std::string window;
  const std::filesystem::path& scratch;
  void move(float x, float y) const {
    run_in({"xdotool", "mousemove", "--window", window, std::to_string(static_cast<int>(x)),
            std::to_string(static_cast<int>(y))},
           scratch / "m.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  void button(const char* action, const char* which = "1") const {
    run_in({"xdotool", action, which}, scratch / "m.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // `count` quick clicks, each press and release a frame apart, sent by one xdotool: a program
  // started for each press took longer than a double-click's time on a busy machine.
  void clicks(int count) const {
    std::vector<std::string> steps{"xdotool"};
    for (int i = 0; i < count; ++i) {
      for (const char* step : {"mousedown", "mouseup"}) {
        steps.insert(steps.end(), {step, "1", "sleep", "0.06"});
      }
    }
    run_in(steps, scratch / "m.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

// The clipboard's text once the window has put something there (a loaded machine may take a
// few frames to answer the copy), or "" when nothing comes within a few seconds.
inline std::string clipboard_text(const std::filesystem::path& scratch) {
  std::string text;
  wait_until(
      [&] {
        run_in({"xclip", "-o", "-selection", "clipboard"}, scratch / "clip.txt");
        text = read_file(scratch / "clip.txt");
        return !text.empty();
      },
      std::chrono::seconds(3));
  return text;
}

// Empties the clipboard, presses Ctrl+C in the focused window and reads what it copied.
inline std::string copy_with_ctrl_c(const std::filesystem::path& scratch) {
  run_in({"xclip", "-selection", "clipboard", "/dev/null"}, scratch / "x.txt");
  run_in({"xdotool", "keydown", "ctrl"}, scratch / "k.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run_in({"xdotool", "keydown", "c"}, scratch / "k.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  run_in({"xdotool", "keyup", "c"}, scratch / "k.txt");
  run_in({"xdotool", "keyup", "ctrl"}, scratch / "k.txt");
  return clipboard_text(scratch);
}

}  // namespace quarvex::test_support
