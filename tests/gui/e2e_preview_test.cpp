// The preview window on a private X server, driven as a user would: it opens as its own native
// window over the main one, shows the loaded file with the current match marked and the other
// matches highlighted in both looks and at its minimum size, and pages with the keyboard.
// Screenshots are kept in the build folder (preview_*.png) for a person to look at.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/app.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/preview_window.h"
#include "support/polling.h"
#include "support/preview_on_screen.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarvex::test_support::read_file;

using quarvex::test_support::PREVIEW_TITLE;
const fs::path SHOT_DIR = fs::path(QUARVEX_BUILD_DIR) / "screenshots";

using quarvex::test_support::wait_until;
using PreviewXServer = quarvex::test_support::PrivateXServer;

// Runs a tool to its end with its output in `out`; its exit code, or -1.
int run(const std::vector<std::string>& args, const fs::path& out) {
  return quarvex::test_support::run_program(args, out.string());
}

[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new PreviewXServer);

// What the script and the frame tell each other; the frame writes, the script reads.
struct Probe : quarvex::test_support::PreviewProbe {
  std::atomic<bool> loaded{false};
  std::atomic<float> scroll_offset{-1}, max_scroll{-1};
  std::atomic<int> step{0};  // what the frame is to do next (see the test's steps); it clears the step
  std::string message;  // guarded by the steps: written by the frame before it clears `step`
};

// Pixels of a window's picture in an exact colour.
struct Counts {
  long current = 0, match = 0;
};
Counts highlight_pixels(quarvex::NativeWindow window, const fs::path& scratch, const fs::path& png) {
  const fs::path raw = scratch / "shot.rgb";
  Counts counts;
  if (run({"import", "-window", std::to_string(window), "-depth", "8", "rgb:" + raw.string()}, scratch / "i.txt") != 0) {
    return counts;
  }
  run({"import", "-window", std::to_string(window), png.string()}, scratch / "i.txt");
  const std::string pixels = read_file(raw);
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(pixels[i + k]); };
    if (c(0) == 0x34 && c(1) == 0x52 && c(2) == 0xAB) ++counts.current;
    if (c(0) == 0xE9 && c(1) == 0xBE && c(2) == 0x60) ++counts.match;
  }
  return counts;
}

void key(const std::string& name, const fs::path& scratch) {
  run({"xdotool", "keydown", name}, scratch / "k.txt");
  std::this_thread::sleep_for(250ms);
  run({"xdotool", "keyup", name}, scratch / "k.txt");
  std::this_thread::sleep_for(250ms);
}

// A click of `button` at (x, y) in the window, the button held for a moment.
void click(const std::string& window, const char* x, const char* y, const char* button, const fs::path& scratch) {
  run({"xdotool", "mousemove", "--window", window, x, y}, scratch / "m.txt");
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "mousedown", button}, scratch / "m.txt");
  std::this_thread::sleep_for(250ms);
  run({"xdotool", "mouseup", button}, scratch / "m.txt");
  std::this_thread::sleep_for(400ms);
}

void preview_script(Probe& probe, const fs::path& scratch) {
  ASSERT_TRUE(wait_until([&] { return probe.preview_id != 0 && probe.loaded; }, 20s, probe.wake));
  const std::string id = std::to_string(probe.preview_id.load());
  std::this_thread::sleep_for(500ms);
  fs::create_directories(SHOT_DIR);

  const auto shoot = [&](const char* name) {
    probe.wake();
    std::this_thread::sleep_for(400ms);
    return highlight_pixels(probe.preview_id, scratch, SHOT_DIR / name);
  };
  const auto use_look = [&](bool dark) {
    probe.want_dark = dark ? 1 : 0;
    EXPECT_TRUE(wait_until([&] { return probe.shown_dark == probe.want_dark; }, 10s, probe.wake));
  };

  // Both looks at the opening size: one current match (blue) and further matches (amber).
  for (bool dark : {true, false}) {
    use_look(dark);
    const Counts counts = shoot(dark ? "preview_dark.png" : "preview_light.png");
    EXPECT_GT(counts.current, 200) << (dark ? "dark" : "light");
    EXPECT_GT(counts.match, 400) << (dark ? "dark" : "light");
  }

  // A row's menu copies its line: line 3 is the third row, 22 points high, below y = 170.
  click(id, "300", "224", "3", scratch);
  shoot("preview_line_menu.png");
  click(id, "330", "240", "1", scratch);
  run({"xclip", "-o", "-selection", "clipboard"}, scratch / "clip.txt");
  EXPECT_EQ(read_file(scratch / "clip.txt"), "alpha needle beta gamma needle delta 3");

  // The minimum size still shows the current match.
  run({"xdotool", "windowsize", "--sync", id, "680", "420"}, scratch / "s.txt");
  for (bool dark : {false, true}) {
    use_look(dark);
    const Counts counts = shoot(dark ? "preview_min_dark.png" : "preview_min_light.png");
    EXPECT_GT(counts.current, 200) << "minimum size " << (dark ? "dark" : "light");
  }

  // Ctrl+End goes to the bottom, Page Up one view back; the find field does not have focus.
  run({"xdotool", "windowfocus", "--sync", id}, scratch / "f.txt");
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "mousemove", "--window", id, "300", "300"}, scratch / "m.txt");
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "keydown", "ctrl"}, scratch / "k.txt");
  key("End", scratch);
  run({"xdotool", "keyup", "ctrl"}, scratch / "k.txt");
  EXPECT_TRUE(wait_until([&] { return probe.max_scroll > 0 && probe.scroll_offset == probe.max_scroll; }, 5s, probe.wake))
      << probe.scroll_offset << " of " << probe.max_scroll;
  const float bottom = probe.max_scroll;
  key("Prior", scratch);
  EXPECT_TRUE(wait_until([&] { return probe.scroll_offset < bottom; }, 5s, probe.wake)) << probe.scroll_offset;
  shoot("preview_paged.png");

  // Only the paging keys move the text: after Ctrl+Home, arrow keys and Space do nothing (no
  // scroll, and no focus ring that Space would press).
  run({"xdotool", "keydown", "ctrl"}, scratch / "k.txt");
  key("Home", scratch);
  run({"xdotool", "keyup", "ctrl"}, scratch / "k.txt");
  EXPECT_TRUE(wait_until([&] { return probe.scroll_offset == 0; }, 5s, probe.wake)) << probe.scroll_offset;
  for (const char* name : {"Down", "Down", "Right", "Down", "space", "Up", "space"}) key(name, scratch);
  probe.wake();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe.scroll_offset, 0) << "an arrow key scrolled the text view";
  EXPECT_NE(quarvex::find_child_native_window(PREVIEW_TITLE), 0u) << "a key pressed a button";

  // Matching lines only, then a find whose matches are empty at each line start.
  probe.step = 3;
  ASSERT_TRUE(wait_until([&] { return probe.step == 0; }, 5s, probe.wake));
  EXPECT_GT(shoot("preview_matching_lines.png").current, 200);
  probe.step = 4;
  ASSERT_TRUE(wait_until([&] { return probe.step == 0 && probe.loaded; }, 10s, probe.wake));
  EXPECT_GT(shoot("preview_zero_width.png").current, 200);

  // An invalid find keeps the document and says why; a pipe is refused without a wait.
  use_look(true);
  probe.step = 1;
  ASSERT_TRUE(wait_until([&] { return probe.step == 0; }, 5s, probe.wake));
  EXPECT_EQ(probe.message.rfind("Invalid content regular expression: ", 0), 0u) << probe.message;
  shoot("preview_message.png");
  probe.step = 2;
  ASSERT_TRUE(wait_until([&] { return probe.step == 0; }, 5s, probe.wake));
  EXPECT_TRUE(wait_until([&] { return probe.preview_id != 0 && !probe.loaded; }, 5s, probe.wake));
  std::this_thread::sleep_for(300ms);
  const Counts none = shoot("preview_pipe.png");
  EXPECT_EQ(none.current, 0);
}

TEST(PreviewOnScreen, ShowsTheCurrentMatchInBothLooksAtEverySizeAndPagesWithTheKeys) {
  ASSERT_FALSE(PreviewXServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  PreviewXServer::use_for_this_process(dir / "cfg");

  std::string text;
  for (int i = 1; i <= 3000; ++i) {
    text += i % 7 == 3 ? "alpha needle beta gamma needle delta " : "plain words on line ";
    text += std::to_string(i) + "\n";
  }
  const fs::path file = folder.file("notes.txt", text);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

  Probe probe;
  quarvex::test_support::PreviewFrameSteps steps;
  steps.open = [&](quarvex::SearchApp& app, quarvex::FrameContext& frame) {
    app.last_search_content = quarvex::default_content_options();
    app.last_search_content.enabled = true;
    app.last_search_content.pattern = "needle";
    quarvex::open_preview(app, file.string(), frame);
  };
  steps.before = [&](quarvex::SearchApp& app, quarvex::FrameContext& frame) {
    if (probe.step == 1 && app.preview) {
      app.preview->find_edit.mode = quarvex::ContentMode::Regex;
      app.preview->find_edit.pattern = "needle(";
      quarvex::start_text_preview(*app.preview, frame, false);
      probe.message = app.preview->message;
      probe.step = 0;
    } else if (probe.step == 3 && app.preview) {
      app.preview->matching_lines_only = true;
      app.preview->scroll_to_match = true;
      probe.step = 0;
    } else if (probe.step == 4 && app.preview) {
      app.preview->find_edit.mode = quarvex::ContentMode::Regex;
      app.preview->find_edit.pattern = "^|needle";
      quarvex::start_text_preview(*app.preview, frame, false);
      probe.loaded = false;
      probe.step = 0;
    } else if (probe.step == 2) {
      quarvex::open_preview(app, (dir / "pipe").string(), frame);
      probe.step = 0;
    }
  };
  steps.after = [&](quarvex::SearchApp& app, quarvex::FrameContext&) {
    if (app.preview) {
      probe.loaded = app.preview->document.has_value();
      probe.scroll_offset = app.preview->scroll_offset;
      probe.max_scroll = app.preview->max_scroll;
    }
  };
  const auto status =
      quarvex::test_support::run_preview_script(probe, dir.string(), steps, [&] { preview_script(probe, dir); });
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
}

}  // namespace
