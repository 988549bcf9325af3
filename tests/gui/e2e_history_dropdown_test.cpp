// The search form's history drop-down on a private X server, opened with the pointer: its entries
// are drawn as the cells and fields draw text, so a control character shows as its picture (a
// TAB leaves ink where the toolkit's own drawing left a blank) and an emoji in its colours.
// Screenshots of both looks are kept in the build folder (history_dropdown_*.png).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/png_picture.h"
#include "support/polling.h"
#include "support/preview_on_screen.h"
#include "support/preview_pointer.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"
#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/main_window/history.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using HistoryXServer = quarvex::test_support::PrivateXServer;
using quarvex::test_support::Picture;
using quarvex::test_support::Pointer;
using quarvex::test_support::run_in;
using quarvex::test_support::show_look;
using quarvex::test_support::wait_until;
using quarvex::test_support::window_picture;

const fs::path SHOT_DIR = fs::path(QUARVEX_BUILD_DIR) / "screenshots";
[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new HistoryXServer);

// The pattern history, newest first: a TAB between x and y, the same with a space, and emoji.
const char* const HISTORY =
    "P\tx\ty\n"
    "P\tx y\n"
    "P\t\xF0\x9F\x8D\x8E apple \xF0\x9F\x8E\x89\n";
// The pattern row's drop-down button in the 1120 x 760 main window.
constexpr int PATTERN_HISTORY_X = 940;
constexpr int PATTERN_HISTORY_Y = 153;

struct Probe : quarvex::test_support::PreviewProbe {
  std::atomic<quarvex::NativeWindow> main_id{0};
  std::atomic<float> left{0}, top{0}, right{0}, bottom{0};  // the open popup, 0 wide while none
  std::atomic<float> first_row{0}, pitch{0}, row_height{0};
};

void history_script(Probe& probe, const fs::path& scratch) {
  ASSERT_TRUE(wait_until([&] { return probe.main_id != 0; }, 20s, probe.wake));
  std::this_thread::sleep_for(500ms);
  const std::string id = std::to_string(probe.main_id.load());
  run_in({"xdotool", "windowfocus", "--sync", id}, scratch / "f.txt");
  // A click on the button opens the list; a loaded machine may still be starting up.
  const Pointer pointer{id, scratch};
  for (int attempt = 0; attempt < 5 && !(probe.right > probe.left); ++attempt) {
    pointer.move(PATTERN_HISTORY_X, PATTERN_HISTORY_Y);
    pointer.button("mousedown");
    pointer.button("mouseup");
    wait_until([&] { return probe.right > probe.left; }, 2s, probe.wake);
  }
  ASSERT_TRUE(probe.right > probe.left) << "the drop-down did not open";
  // Faces are looked up and glyphs baked off the frame: give them a moment.
  std::this_thread::sleep_for(2000ms);
  fs::create_directories(SHOT_DIR);
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    EXPECT_TRUE(show_look(probe, dark));
    const std::string shot = (SHOT_DIR / (dark ? "history_dropdown_dark.png" : "history_dropdown_light.png")).string();
    const Picture picture = window_picture(id, shot, scratch);
    ASSERT_GT(picture.width, 0) << shot;
    const int x0 = static_cast<int>(probe.left) + 2, x1 = std::min(static_cast<int>(probe.right) - 2, picture.width);
    const unsigned char* bg = picture.at(x1 - 4, static_cast<int>(probe.first_row + probe.row_height / 2));
    // Ink pixels of entry `row`, and pixels in colour (red well above blue: no fill, text or
    // outline of either look is).
    const auto count = [&](int row, bool coloured) {
      const int y0 = static_cast<int>(probe.first_row + probe.pitch * static_cast<float>(row));
      const int y1 = std::min(y0 + static_cast<int>(probe.row_height), picture.height);
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const unsigned char* p = picture.at(x, y);
          if (coloured) {
            n += p[0] > 150 && p[0] - p[2] > 100;
          } else {
            n += Picture::is_ink(p, bg);
          }
        }
      }
      return n;
    };
    const int tab = count(0, false), space = count(1, false);
    EXPECT_GT(space, 10) << "the entries are drawn";
    EXPECT_GT(tab, space + space / 3) << "the TAB's picture leaves ink (" << tab << " against " << space << ")";
    EXPECT_GT(count(2, true), 20) << "the emoji are in colour";
    EXPECT_EQ(count(0, true) + count(1, true), 0);
  }
}

TEST(HistoryDropdownOnScreen, EntriesShowControlPicturesAndEmojiInColour) {
  ASSERT_FALSE(HistoryXServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  HistoryXServer::use_for_this_process(dir / "cfg");
  fs::create_directories(dir / "cfg" / "Quarvex");
  std::ofstream(dir / "cfg" / "Quarvex" / "search-history.txt", std::ios::binary) << HISTORY;

  Probe probe;
  quarvex::test_support::PreviewFrameSteps steps;
  steps.start = [&](quarvex::FrameContext& frame) {
    quarvex::SearchApp made = quarvex::start_search_app(frame, dir.string(), true);
    made.history = quarvex::load_search_history();  // as the program's start reads it
    return made;
  };
  steps.after = [&](quarvex::SearchApp&, quarvex::FrameContext& frame) {
    float left = 0, top = 0, right = 0, bottom = 0;
    for (const ImGuiWindow* window : GImGui->Windows) {
      if ((window->Flags & ImGuiWindowFlags_Popup) == 0 || !window->Active) continue;
      left = window->Pos.x;
      top = window->Pos.y;
      right = window->Pos.x + window->Size.x;
      bottom = window->Pos.y + window->Size.y;
      probe.first_row = top + window->WindowPadding.y;
    }
    probe.left = left;
    probe.top = top;
    probe.right = right;
    probe.bottom = bottom;
    probe.row_height = ImGui::GetFontSize();
    probe.pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    probe.main_id = frame.main_native_window();
  };
  const auto status = quarvex::test_support::run_preview_script(probe, dir.string(), steps,
                                                                [&] { history_script(probe, dir); });
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
}

}  // namespace
