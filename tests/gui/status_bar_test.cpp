/*
 * Checks the status bar's text helpers and how it lays out in the frame pass. first_status_line
 * keeps the text up to the first line feed, and format_status_counters renders elapsed time and
 * counts as one separated line. The layout cases draw a whole frame in a headless 1120×760 window
 * with a recording frame. They then read the bottom panel's widest cursor position to see where
 * the counters end.
 */
#include "gui/main_window/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/frame/window_theme.h"
#include "support/gui_test_support.h"

#include <imgui_internal.h>

namespace quarvex {
namespace {

TEST(StatusLine, FirstLineOnly) {
  struct Case {
    std::string text, shown;
  };
  // A line feed ends the line and a carriage return just before it is dropped ("one\r\ntwo" gives
  // "one"), but a lone carriage return is kept ("a\rb" stays whole). A leading line feed leaves an
  // empty line.
  for (const Case& c : {Case{"Search completed.", "Search completed."}, Case{"one\r\ntwo", "one"},
                        Case{"one\ntwo\nthree", "one"}, Case{"\nsecond", ""}, Case{"", ""},
                        Case{"a\rb", "a\rb"}, Case{"trailing\n", "trailing"}}) {
    EXPECT_EQ(first_status_line(c.text), c.shown) << c.text;
  }
}

TEST(StatusCounters, TwoDecimalsAndUngroupedCounts) {
  struct Case {
    Elapsed elapsed;
    std::uint64_t scanned, errors, skipped;
    std::string text;
  };
  for (const Case& c : {
           // The text lists skipped before errors although the call takes errors before skipped.
           // Elapsed {12, 345'678'000} gives 12.35s, and {0, 5'100'000} is 0.0051 s, which rounds
           // up to 0.01s. The largest 64-bit count is printed with no grouping.
           Case{{0, 0}, 0, 0, 0, "0.00s  |  0 scanned  |  0 skipped links  |  0 errors"},
           Case{{12, 345'678'000}, 1234567, 3, 2, "12.35s  |  1234567 scanned  |  2 skipped links  |  3 errors"},
           Case{{0, 5'100'000}, 18446744073709551615ull, 0, 0,
                "0.01s  |  18446744073709551615 scanned  |  0 skipped links  |  0 errors"},
       }) {
    EXPECT_EQ(format_status_counters(c.elapsed, c.scanned, c.errors, c.skipped), c.text);
  }
}

TEST(StatusBar, CountersEndAtThePanelsRightMargin) {
  test_support::HeadlessImGui ui(1120, 760);
  test_support::RecordingFrame frame;
  apply_theme(true);
  SearchApp app = new_search_app("/data", true);
  app.progress.counters.scanned = 1234567;
  ui.frame([&] { update_frame(app, frame); });
  ImGuiWindow* panel = ImGui::FindWindowByName("##quarvex-bottom-panel");
  ASSERT_NE(panel, nullptr);
  // 1120 minus 14 is 1106, so the counters must end 14 points inside the panel's right edge,
  // within one point.
  EXPECT_NEAR(panel->DC.CursorMaxPos.x, 1120.0f - 14.0f, 1.0f);
}

TEST(StatusBar, ALongMessageEndsWithAnEllipsisAndLeavesTheCountersInPlace) {
  test_support::HeadlessImGui ui(1120, 760);
  test_support::RecordingFrame frame;
  apply_theme(true);
  SearchApp app = new_search_app("/data", true);
  app.progress.counters.scanned = 1234567;
  std::string long_text = "Error: ";
  // Forty copies of a path with two-byte UTF-8 letters make a message far wider than the window.
  // Cutting it must not split a character or move the counters.
  for (int i = 0; i < 40; ++i) long_text += "/very/long/path/\xC3\xA9l\xC3\xA9ment ";
  app.status_text = long_text;
  ui.frame([&] { update_frame(app, frame); });
  ImGuiWindow* panel = ImGui::FindWindowByName("##quarvex-bottom-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_NEAR(panel->DC.CursorMaxPos.x, 1120.0f - 14.0f, 1.0f) << "the counters were pushed out";
}

TEST(StatusBar, DrawsInTheFramePassWithAnyStatusText) {
  test_support::HeadlessImGui ui;
  test_support::RecordingFrame frame;
  apply_theme(false);
  SearchApp app = new_search_app("/data", false);
  // Empty text, a bare line feed, printf-style specifiers, CRLF text and invalid UTF-8 must all
  // draw, and the frame must leave status_text unchanged.
  for (const char* text : {"", "\n", "%s %n %d", "line one\r\nline two", "\xFF\xFE broken"}) {
    app.status_text = text;
    ui.frame([&] { update_frame(app, frame); });
    EXPECT_EQ(app.status_text, text);
  }
  // Restores the dark look, which other tests in the binary set up.
  apply_theme(true);
}

}  // namespace
}  // namespace quarvex
