// The preview of a file mixing the world's scripts, on a private X server: a Hebrew word's glyphs
// stand right to left, a drag over part of a line of both directions copies exactly the logical
// text under the pointer, and a character no font has is drawn as a box unlike U+FFFD.
// Screenshots of both looks, a selection over a match, are kept in the build folder
// (text_scripts_*.png).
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

#include "support/png_picture.h"
#include "support/polling.h"
#include "support/preview_on_screen.h"
#include "support/preview_pointer.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"
#include "gui/app.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/preview_window.h"
#include "gui/preview/text_selection.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ScriptsXServer = quarvex::test_support::PrivateXServer;
using namespace quarvex::test_support;

const fs::path SHOT_DIR = fs::path(QUARVEX_BUILD_DIR) / "screenshots";
[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new ScriptsXServer);

// Line 1: "abc " then Hebrew ע ב ר י ת (bytes 4, 6, 8, 10, 12), then " def".
const std::string MIXED_LINE = "abc \xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA def";
// Line 2: "[" U+FFFD "] [" a character no font has (plane 16 private use) "]".
const std::string BOX_LINE = "[\xEF\xBF\xBD] [\xF4\x8F\xBF\xBD]";
const std::string FILE_TEXT = MIXED_LINE + "\n" + BOX_LINE +
                              "\n"
                              "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 Arabic\n"
                              "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 Devanagari\n"
                              "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 Thai\n"
                              "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 Hangul, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E CJK\n"
                              "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
                              "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA emoji\n"
                              "caf\xC3\xA9 \xE2\x82\xAC control:\x01\x02\x1B end\n";

struct Probe : PreviewProbe {
  std::atomic<bool> loaded{false};
  std::atomic<float> cell{0}, spacing{0};
  // The Hebrew letters' clusters' left edges in cells, in logical order, as laid out for drawing.
  std::vector<float> hebrew_cells;
  std::atomic<bool> measured{false};
};

void scripts_script(Probe& probe, const fs::path& scratch) {
  ASSERT_TRUE(wait_until([&] { return probe.preview_id != 0 && probe.loaded && probe.measured; }, 20s, probe.wake));
  // Fonts are looked up and glyphs baked off the frame: give them a moment.
  std::this_thread::sleep_for(2500ms);
  fs::create_directories(SHOT_DIR);
  const std::string id = std::to_string(probe.preview_id.load());
  run_in({"xdotool", "windowfocus", "--sync", id}, scratch / "f.txt");
  const Pointer pointer{id, scratch};
  const float text_left = PANEL_MARGIN + NUMBER_BOX + probe.spacing;
  const auto x_of = [&](float col) { return text_left + col * probe.cell; };
  const auto y_of = [&](int line) { return FIRST_ROW_TOP + ROW_HEIGHT * (static_cast<float>(line) - 0.5f); };

  // The Hebrew word reads right to left: each logical letter stands one cell left of the one before.
  ASSERT_EQ(probe.hebrew_cells.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(probe.hebrew_cells[i], 8.0f - static_cast<float>(i)) << i;

  // Cells of line 1: a b c _ ת י ר ב ע _ d e f. From the left half of ת (logically after it) to
  // the left half of ר (after it): the logical text between, י and ת.
  pointer.move(x_of(4.25f), y_of(1));
  pointer.button("mousedown");
  pointer.move(x_of(5.5f), y_of(1));
  pointer.move(x_of(6.25f), y_of(1));
  pointer.button("mouseup");
  EXPECT_EQ(copy_with_ctrl_c(scratch), "\xD7\x99\xD7\xAA");
  // From "b" into the Hebrew word up to the left half of ר: the logical bytes from b to ר's end.
  pointer.move(x_of(1.25f), y_of(1));
  pointer.button("mousedown");
  pointer.move(x_of(4.5f), y_of(1));
  pointer.move(x_of(6.25f), y_of(1));
  pointer.button("mouseup");
  EXPECT_EQ(copy_with_ctrl_c(scratch), "bc \xD7\xA2\xD7\x91\xD7\xA8");

  for (bool dark : {true, false}) {
    EXPECT_TRUE(show_look(probe, dark));
    const std::string shot = (SHOT_DIR / (dark ? "text_scripts_dark.png" : "text_scripts_light.png")).string();
    // Line 2 "[�] [□]": the replacement character in cell 1, the box in cell 5.
    const Picture picture = window_picture(id, shot, scratch);
    ASSERT_GT(picture.width, 0) << shot;
    const int top = static_cast<int>(FIRST_ROW_TOP + ROW_HEIGHT) + 2;
    const int bottom = top + static_cast<int>(ROW_HEIGHT) - 4;
    const auto cell_ink = [&](float col) {
      const int x0 = static_cast<int>(x_of(col));
      const int x1 = static_cast<int>(x_of(col + 1.0f));
      const auto space = static_cast<std::size_t>(x_of(3.5f));  // the blank between the two
      const unsigned char* bg = &picture.rgba[(static_cast<std::size_t>(top) * picture.width + space) * 4];
      return picture.ink(x0, top, x1, bottom, bg);
    };
    const std::string replacement = cell_ink(1), box = cell_ink(5);
    EXPECT_NE(replacement.find('1'), std::string::npos) << "U+FFFD is drawn";
    EXPECT_NE(box.find('1'), std::string::npos) << "the box is drawn";
    EXPECT_NE(replacement, box) << "a character no font has is not drawn as U+FFFD";
  }
}

TEST(ScriptsOnScreen, HebrewStandsRightToLeftADragCopiesLogicalTextAndAMissingCharacterIsABox) {
  ASSERT_FALSE(ScriptsXServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  ScriptsXServer::use_for_this_process(dir / "cfg");
  const fs::path file = folder.file("scripts.txt", FILE_TEXT);

  Probe probe;
  PreviewFrameSteps steps;
  steps.open = [&](quarvex::SearchApp& app, quarvex::FrameContext& frame) {
    quarvex::open_preview(app, file.string(), frame);
    // A match under the selection: it stays visible in both looks.
    app.preview->find_edit.pattern = "abc";
    quarvex::start_text_preview(*app.preview, frame, false);
  };
  steps.after = [&](quarvex::SearchApp& app, quarvex::FrameContext&) {
    if (app.preview) {
      probe.loaded = app.preview->document.has_value() && !app.preview->document->match_list.empty();
    }
    ImFont* mono = quarvex::baked_mono_font(13);
    probe.cell = mono->CalcTextSizeA(13, FLT_MAX, 0, "M").x;
    probe.spacing = ImGui::GetStyle().ItemSpacing.x;
    if (!probe.measured && probe.cell > 0) {
      // The layout the text view draws line 1 with: the mono family on the grid.
      quarvex::TextStyle grid = quarvex::style_of(mono, 13);
      grid.cell = probe.cell;
      grid.cells_of = quarvex::preview_char_cells;
      const quarvex::LaidOutText laid = quarvex::lay_out_uncached(MIXED_LINE, grid);
      for (std::uint32_t byte = 4; byte < 14; byte += 2) {
        for (const quarvex::LaidOutCluster& c : laid.clusters) {
          if (c.begin == byte) probe.hebrew_cells.push_back(c.left / probe.cell);
        }
      }
      probe.measured = true;
    }
  };
  const auto status = run_preview_script(probe, dir.string(), steps, [&] { scripts_script(probe, dir); });
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
}

}  // namespace
