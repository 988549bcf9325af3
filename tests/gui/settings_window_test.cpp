#include "gui/windows/settings_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/frame/window_theme.h"
#include "gui/main_window/history.h"
#include "gui/windows/about_window.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::HeadlessImGui;
using test_support::read_file;
using test_support::RecordingFrame;
using test_support::ScopedEnv;
using test_support::TempFolder;

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_theme(true);
    app = new_search_app("/from/the/command/line", true);
    app.windows.settings_open = true;
  }
  void TearDown() override { apply_theme(true); }
  std::string appearance_file() const { return config.path() + "/Quarvex/appearance.txt"; }
  std::string history_file() const { return config.path() + "/Quarvex/search-history.txt"; }

  HeadlessImGui ui;
  TempFolder config;
  TempFolder home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  ScopedEnv home_env{"HOME", home.path()};
  SearchApp app;
  RecordingFrame frame;
};

TEST_F(SettingsFixture, AThemeCardWritesTheAppearanceFileAndChangesTheLookAtOnce) {
  SettingsChoices choices;
  choices.theme_dark = false;
  carry_out_settings(app, frame, choices, true, false);
  EXPECT_FALSE(dark_look());
  EXPECT_FALSE(app.dark_theme);
  EXPECT_EQ(read_file(appearance_file()), "light");
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Button].x, themed_style(false).Colors[ImGuiCol_Button].x);
  EXPECT_EQ(frame.commands, std::vector<std::string>{"repaint"});
  EXPECT_TRUE(app.windows.settings_open) << "the window stays open";

  // The card of the look in force: nothing written, nothing repainted.
  std::filesystem::remove(appearance_file());
  frame.commands.clear();
  carry_out_settings(app, frame, choices, false, false);
  EXPECT_FALSE(std::filesystem::exists(appearance_file()));
  EXPECT_TRUE(frame.commands.empty());
}

TEST_F(SettingsFixture, ClosingInAnyWayForgetsTheConfirmation) {
  for (int way = 0; way < 2; ++way) {
    app.windows.settings_open = true;
    app.windows.confirm_reset = true;
    SettingsChoices choices;
    choices.close_pressed = way == 0;
    carry_out_settings(app, frame, choices, true, way == 1);
    EXPECT_FALSE(app.windows.settings_open);
    EXPECT_FALSE(app.windows.confirm_reset);
  }
  // A closed window never keeps a confirmation over a frame.
  app.windows.confirm_reset = true;
  ui.frame([&] { update_frame(app, frame); });
  EXPECT_FALSE(app.windows.confirm_reset);
}

TEST_F(SettingsFixture, ResetRestoresEveryDefaultAndTheMainWindow) {
  apply_theme(false);
  app.dark_theme = false;
  app.history.roots_history = {"/a", "/b"};
  app.history.pattern_history = {"*.txt"};
  app.results->push_back(ResultRow{});
  test_support::set_view(app, {0});
  app.windows.about_open = true;
  app.windows.export_open = true;
  frame.kept_text(ABOUT_GUIDE_ERROR_ID) = "Unable to open PDF (Windows shell error 2).";

  SettingsChoices choices;
  choices.theme_dark = false;  // a card click in the same frame: only the reset counts
  choices.reset_requested = true;
  carry_out_settings(app, frame, choices, true, false);

  EXPECT_TRUE(dark_look());
  EXPECT_TRUE(app.dark_theme);
  EXPECT_EQ(app.form.locations_text, home.path()) << "the default folder, not the command line's";
  EXPECT_TRUE(app.results->empty());
  EXPECT_TRUE(app.view.order.empty());
  EXPECT_EQ(app.history, SearchHistory{});
  EXPECT_FALSE(app.windows.settings_open || app.windows.about_open || app.windows.export_open || app.windows.confirm_reset);
  EXPECT_EQ(read_file(history_file()), "");
  EXPECT_EQ(read_file(appearance_file()), "dark");
  EXPECT_EQ(app.status_text, RESET_DONE_STATUS);
  EXPECT_EQ(frame.commands, (std::vector<std::string>{"restore", "inner-size 1120x760", "repaint"}));
  EXPECT_EQ(frame.kept_text(ABOUT_GUIDE_ERROR_ID), "");
}

TEST_F(SettingsFixture, ResetWithAnUnwritableDataFolderTakesEffectInMemory) {
  // The data folder cannot be made below a regular file.
  const std::string blocker = config.file("not-a-folder", "x");
  ScopedEnv unwritable("XDG_CONFIG_HOME", blocker);
  app.history.roots_history = {"/a"};
  reset_all_defaults(app, frame);
  EXPECT_EQ(app.history, SearchHistory{});
  EXPECT_TRUE(dark_look());
  EXPECT_EQ(app.status_text.rfind("Reset in memory; could not save all defaults: ", 0), 0u) << app.status_text;
  EXPECT_NE(app.status_text.find("(os error 20)"), std::string::npos) << app.status_text;
}

// The teardown's order: a search worker blocked on its full channel finds the cancel flag raised
// when its send fails; an export keeps its rows and its send fails without harm.
TEST_F(SettingsFixture, ResetStopsTheSearchBeforeLettingGoOfItsChannel) {
  auto [search_tx, search_rx] = make_channel<SearchEvent>(1);
  const CancelFlag search_flag = app.cancel_flag;
  app.search_task.emplace(std::move(search_rx), search_flag);
  std::atomic<bool> flag_up_when_send_failed{false}, worker_done{false};
  std::atomic<int> sent{0};
  std::thread worker([&, tx = std::move(search_tx)]() mutable {
    while (tx.send(SearchBatch{})) {
      sent.fetch_add(1);
      sent.notify_all();
    }
    flag_up_when_send_failed = search_flag->load();
    worker_done = true;
  });
  auto [export_tx, export_rx] = make_channel<ExportOutcome>(0);
  app.export_task.emplace(std::move(export_rx), nullptr);
  app.results->push_back(ResultRow{});
  const SharedResults export_share = app.results;
  PreviewState preview;
  auto [preview_tx, preview_rx] = make_channel<PreviewLoadResult>(0);
  const CancelFlag preview_flag = make_cancel_flag();
  preview.load_job.emplace(std::move(preview_rx), preview_flag);
  app.preview = std::move(preview);

  // Once one batch is in, the channel is full: the worker's next send blocks until the teardown.
  sent.wait(0);
  reset_all_defaults(app, frame);
  worker.join();
  EXPECT_TRUE(worker_done.load());
  EXPECT_TRUE(flag_up_when_send_failed.load());
  EXPECT_TRUE(preview_flag->load());
  EXPECT_FALSE(export_tx.send(ExportWritten{}));
  EXPECT_EQ(export_share->size(), 1u);
  EXPECT_FALSE(app.search_task || app.export_task || app.preview);
}

TEST_F(SettingsFixture, TheWindowsDrawInBothLooks) {
  // Every child window's content once in each look, without a frame of its own.
  for (bool dark : {true, false}) {
    apply_theme(dark);
    app.windows.settings_open = app.windows.about_open = app.windows.export_open = true;
    app.view.order.clear();
    ui.frame([&] { update_frame(app, frame); });
    app.windows.confirm_reset = true;
    ui.frame([&] { update_frame(app, frame); });
  }
  EXPECT_EQ(frame.child_titles.size(), 12u);
  EXPECT_EQ(frame.child_titles[0], "Quarvex - Export results");
  EXPECT_EQ(frame.child_titles[1], "Quarvex Settings");
  EXPECT_EQ(frame.child_titles[2], "About Quarvex");
}

// The Settings window as its native window draws it: 440 x 365, the panel's 16-point margin, the
// program's fonts. Answers the top and bottom of the widget `label` (found under the pointer at
// x) and of "Close".
struct SettingsLayout {
  float button_top = -1, button_bottom = -1, close_top = 0, close_bottom = 0;
};
SettingsLayout settings_layout(bool confirm_reset, const char* label) {
  HeadlessImGui ui(440, 365, test_support::HeadlessFonts::Frame);
  apply_theme(true);
  SettingsLayout layout;
  ImGuiWindow* window = nullptr;
  const auto body = [&] {
    begin_fixed_panel("##child_body", ImVec2(0, 0), ImVec2(440, 365), ImVec2(16, 16), panel_fill(), true);
    window = ImGui::GetCurrentWindow();
    SettingsChoices choices;
    bool confirm = confirm_reset;
    show_settings_window(choices, confirm, true);
    layout.close_top = ImGui::GetItemRectMin().y;  // "Close" comes last
    layout.close_bottom = ImGui::GetItemRectMax().y;
    ImGui::End();
  };
  ui.frame(body);
  for (float y = 0; y < 365; ++y) {
    ImGui::GetIO().MousePos = ImVec2(60, y);
    ui.frame(body);
    if (GImGui->HoveredId != window->GetID(label)) continue;
    if (layout.button_top < 0) layout.button_top = y;
    layout.button_bottom = y + 1;
  }
  return layout;
}

// "Close" keeps its place at the foot of the window, and the reset row keeps a footer's gap above
// it also while the confirmation shows its question.
TEST(SettingsLayout, CloseStaysAtTheFootWellApartFromTheResetButtons) {
  const SettingsLayout plain = settings_layout(false, "Reset to defaults...");
  const SettingsLayout confirming = settings_layout(true, "Reset all now");
  ASSERT_GT(plain.button_top, 0.0f);
  ASSERT_GT(confirming.button_top, 0.0f);
  EXPECT_EQ(confirming.close_top, plain.close_top);
  EXPECT_LE(plain.close_bottom, 365.0f - 12.0f);
  for (const SettingsLayout& l : {plain, confirming}) {
    EXPECT_EQ(l.button_bottom - l.button_top, 32.0f);
    EXPECT_GE(l.close_top - l.button_bottom, 20.0f) << "the reset row crowds Close";
  }
}

}  // namespace
}  // namespace quarvex
