// The preview's text selected with the pointer on a private X server, as a user would: a drag
// across part of two lines (one with wide characters) and Ctrl+C put exactly that text on the
// clipboard; a double-click takes the word of the character under the pointer (also over the half
// of a word's last letter that faces the next word, left to right and right to left); a row's menu
// copies that row's line, or the selection on another line; a triple-click takes its line.
// Screenshots of the selection in both looks are kept in the build folder (preview_selection_*.png).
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

#include "support/polling.h"
#include "support/preview_on_screen.h"
#include "support/preview_pointer.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"
#include "gui/app.h"
#include "gui/frame/frame.h"
#include "gui/frame/fonts.h"
#include "gui/preview/preview_window.h"
#include "gui/preview/text_rows.h"
#include "gui/frame/window_theme.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SelectionXServer = quarvex::test_support::PrivateXServer;
using namespace quarvex::test_support;

const fs::path SHOT_DIR = fs::path(QUARVEX_BUILD_DIR) / "screenshots";
[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new SelectionXServer);

int run(const std::vector<std::string>& args, const fs::path& out) {
  return quarvex::test_support::run_program(args, out.string());
}

struct Probe : PreviewProbe {
  std::atomic<bool> loaded{false};
  std::atomic<float> cell{0}, spacing{0};  // the text grid's cell and the gap before the text
  std::atomic<float> line_height{0}, padding{0}, spacing_y{0};  // a menu entry's height and gaps
  std::atomic<float> hebrew_end_left{0}, hebrew_end_right{0};  // where line 5's first word ends
  std::atomic<int> step{0};  // 1: matching lines of a find for "delta"
};

// שלום עולם: the first word's last letter ם starts at byte 6.
constexpr const char* HEBREW_WORD = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
constexpr const char* HEBREW_LINE = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
constexpr std::uint32_t HEBREW_WORD_END = 6;

void selection_script(Probe& probe, const fs::path& scratch) {
  ASSERT_TRUE(wait_until([&] { return probe.preview_id != 0 && probe.loaded && probe.cell > 0; }, 20s, probe.wake));
  std::this_thread::sleep_for(500ms);
  fs::create_directories(SHOT_DIR);
  const std::string id = std::to_string(probe.preview_id.load());
  run({"xdotool", "windowfocus", "--sync", id}, scratch / "f.txt");
  const Pointer pointer{id, scratch};
  const float text_left = PANEL_MARGIN + NUMBER_BOX + probe.spacing;
  // A place inside the left half of column `col` of line `line` (1-based): it lands before that column.
  const auto x_of = [&](float col) { return text_left + col * probe.cell; };
  const auto y_of = [&](int line) { return FIRST_ROW_TOP + ROW_HEIGHT * (static_cast<float>(line) - 0.5f); };

  // From before "beta" on line 1 to after 本 (cells 2 and 3) on line 2, moving through the rows.
  pointer.move(x_of(6.25f), y_of(1));
  pointer.button("mousedown");
  pointer.move(x_of(3.0f), y_of(1) + 8);
  pointer.move(x_of(3.75f), y_of(2));
  pointer.button("mouseup");
  EXPECT_EQ(copy_with_ctrl_c(scratch), "beta gamma\r\n\xE6\x97\xA5\xE6\x9C\xAC");
  for (bool dark : {true, false}) {
    probe.want_dark = dark ? 1 : 0;
    EXPECT_TRUE(wait_until([&] { return probe.shown_dark == probe.want_dark; }, 10s, probe.wake));
    std::this_thread::sleep_for(300ms);
    const std::string shot = (SHOT_DIR / (dark ? "preview_selection_dark.png" : "preview_selection_light.png")).string();
    run({"import", "-window", id, shot}, scratch / "i.txt");
  }

  // A double-click on "delta" (cells 7 to 11 of line 2, after 日本語 and a space) takes the word.
  pointer.move(x_of(8.25f), y_of(2));
  pointer.clicks(2);
  EXPECT_EQ(copy_with_ctrl_c(scratch), "delta");
  run({"import", "-window", id, (SHOT_DIR / "preview_selection_word.png").string()}, scratch / "i.txt");

  // With "delta" selected on line 2, a row's menu: "Copy line" copies the right-clicked line,
  // "Copy selection" the selection, from any row. The menu opens at the pointer.
  struct MenuCase {
    int line;
    int entry;  // 0 "Copy line", 1 "Copy selection"
    std::string copied;
  };
  const MenuCase menu_cases[] = {
      {3, 0, "zeta eta"},
      {1, 0, "alpha beta gamma"},
      {3, 1, "delta"},
      {2, 0, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E delta epsilon"},  // the selection's own line
  };
  for (const MenuCase& c : menu_cases) {
    SCOPED_TRACE(c.line);
    run({"xclip", "-selection", "clipboard", "/dev/null"}, scratch / "x.txt");
    const float x = x_of(4.25f), y = y_of(c.line);
    pointer.move(x, y);
    pointer.button("mousedown", "3");
    pointer.button("mouseup", "3");
    if (c.line == 3 && c.entry == 0) {
      run({"import", "-window", id, (SHOT_DIR / "preview_line_menu.png").string()}, scratch / "i.txt");
    }
    const float entry_y = y + 1 + probe.padding + probe.line_height * (static_cast<float>(c.entry) + 0.5f) +
                          static_cast<float>(c.entry) * probe.spacing_y;
    pointer.move(x + 30, entry_y);
    pointer.clicks(1);
    EXPECT_EQ(clipboard_text(scratch), c.copied);
  }

  // Over the half of a word's last letter that faces the next word, the caret's nearest place is
  // past the word; a double-click still takes the word: the right half of "abc"'s c, the left
  // half of the ם that ends שלום (right to left, on its left).
  pointer.move(x_of(2.8f), y_of(4));
  pointer.clicks(2);
  EXPECT_EQ(copy_with_ctrl_c(scratch), "abc");
  pointer.move(text_left + probe.hebrew_end_left + (probe.hebrew_end_right - probe.hebrew_end_left) * 0.2f, y_of(5));
  pointer.clicks(2);
  EXPECT_EQ(copy_with_ctrl_c(scratch), HEBREW_WORD);
  for (bool dark : {false, true}) {
    probe.want_dark = dark ? 1 : 0;
    EXPECT_TRUE(wait_until([&] { return probe.shown_dark == probe.want_dark; }, 10s, probe.wake));
    std::this_thread::sleep_for(300ms);
    const std::string shot = dark ? "preview_selection_hebrew_word_dark.png" : "preview_selection_hebrew_word_light.png";
    run({"import", "-window", id, (SHOT_DIR / shot).string()}, scratch / "i.txt");
  }
  pointer.clicks(3);
  EXPECT_EQ(copy_with_ctrl_c(scratch), HEBREW_LINE);

  // A click elsewhere leaves nothing selected: Ctrl+C then copies nothing.
  pointer.move(x_of(2.25f), y_of(3));
  pointer.clicks(1);
  EXPECT_EQ(copy_with_ctrl_c(scratch), "");

  // In the matching-lines view the first row is line 2; a triple-click takes its whole text.
  probe.step = 1;
  ASSERT_TRUE(wait_until([&] { return probe.step == 0 && probe.loaded; }, 10s, probe.wake));
  std::this_thread::sleep_for(400ms);
  pointer.move(x_of(1.25f), y_of(1));
  pointer.clicks(3);
  EXPECT_EQ(copy_with_ctrl_c(scratch), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E delta epsilon");
}

TEST(PreviewSelectionOnScreen, DragCopiesExactlyTheSelectedTextAndClicksTakeWordsAndLines) {
  ASSERT_FALSE(SelectionXServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  SelectionXServer::use_for_this_process(dir / "cfg");

  const fs::path file = folder.file("mixed.txt",
                                    "alpha beta gamma\n"
                                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E delta epsilon\n"
                                    "zeta eta\n"
                                    "abc abc\n" +
                                        std::string(HEBREW_LINE) + "\n");

  Probe probe;
  PreviewFrameSteps steps;
  steps.open = [&](quarvex::SearchApp& app, quarvex::FrameContext& frame) {
    quarvex::open_preview(app, file.string(), frame);
  };
  steps.before = [&](quarvex::SearchApp& app, quarvex::FrameContext& frame) {
    if (probe.step == 1 && app.preview) {
      app.preview->find_edit.pattern = "delta";
      quarvex::start_text_preview(*app.preview, frame, false);
      app.preview->matching_lines_only = true;
      probe.loaded = false;
      probe.step = 0;
    }
  };
  steps.after = [&](quarvex::SearchApp& app, quarvex::FrameContext&) {
    if (app.preview) probe.loaded = app.preview->document.has_value();
    probe.cell = quarvex::baked_mono_font(13)->CalcTextSizeA(13, FLT_MAX, 0, "M").x;
    probe.spacing = ImGui::GetStyle().ItemSpacing.x;
    probe.spacing_y = ImGui::GetStyle().ItemSpacing.y;
    probe.padding = ImGui::GetStyle().WindowPadding.y;
    probe.line_height = ImGui::GetTextLineHeight();
    for (const quarvex::LaidOutCluster& c :
         quarvex::lay_out_text(HEBREW_LINE, quarvex::preview_grid_style(quarvex::preview_cell_width())).clusters) {
      if (c.begin != HEBREW_WORD_END) continue;
      probe.hebrew_end_left = c.left;
      probe.hebrew_end_right = c.right;
    }
  };
  const auto status = run_preview_script(probe, dir.string(), steps, [&] { selection_script(probe, dir); });
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
}

}  // namespace
