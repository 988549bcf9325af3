#include "gui/main_window/toolbar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/frame/window_theme.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::HeadlessImGui;
using test_support::RecordingFrame;
using test_support::ScopedEnv;
using test_support::TempFolder;

constexpr ToolbarButton ALL_BUTTONS[] = {ToolbarButton::Open, ToolbarButton::Search, ToolbarButton::Stop,
                                         ToolbarButton::Export, ToolbarButton::Settings, ToolbarButton::About,
                                         ToolbarButton::Exit};

TEST(ToolbarEnabled, FollowsTheRunningJobsAndTheView) {
  struct Case {
    const char* why;
    bool searching, exporting, rows_shown;
    // Open, Search, Stop, Export, Settings, About, Exit
    bool enabled[7];
  };
  const Case cases[] = {
      {"idle, empty view", false, false, false, {true, true, false, false, true, true, true}},
      {"idle, rows shown", false, false, true, {true, true, false, true, true, true, true}},
      {"searching", true, false, true, {false, false, true, false, true, true, true}},
      {"exporting", false, true, true, {true, false, false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    SearchApp app = new_search_app("/data", true);
    auto [stx, srx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
    auto [etx, erx] = make_channel<ExportOutcome>(0);
    if (c.searching) app.search_task.emplace(std::move(srx), app.cancel_flag);
    if (c.exporting) app.export_task.emplace(std::move(erx), nullptr);
    if (c.rows_shown) {
      app.results->push_back(ResultRow{});
      app.view.keys.push_back(app.results->back());
      app.view.order.assign({0}, app.view.sort_ascending, app.view.sort_column, *app.results, app.view.keys);
    }
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(toolbar_button_enabled(app, ALL_BUTTONS[i]), c.enabled[i]) << c.why << " / " << TOOLBAR_LABELS[i];
    }
  }
}

// `fill` is royal blue (#4169E1) at `percent` opacity, within the rounding of 8-bit premultiplied bytes.
void expect_royal_blue(const std::optional<ImVec4>& fill, float percent, const char* what) {
  ASSERT_TRUE(fill.has_value()) << what;
  EXPECT_NEAR(fill->x, 0x41 / 255.0f, 0.012f) << what;
  EXPECT_NEAR(fill->y, 0x69 / 255.0f, 0.012f) << what;
  EXPECT_NEAR(fill->z, 0xE1 / 255.0f, 0.012f) << what;
  EXPECT_NEAR(fill->w, percent / 100, 0.005f) << what;
}

TEST(ToolbarLooks, FillAndRingByColourSetAndState) {
  auto same = [](const std::optional<ImVec4>& a, const ImVec4& b) {
    return a && a->x == b.x && a->y == b.y && a->z == b.z && a->w == b.w;
  };
  for (bool dark : {true, false}) {
    for (ToolbarButton b : ALL_BUTTONS) {
      ToolbarLook off = toolbar_button_look(b, false, true, true, true, dark);
      EXPECT_FALSE(off.fill.has_value());
      EXPECT_FALSE(off.focus_ring);
    }
    // A focused standard button takes the look's own button colour.
    const ImVec4 standard_hover = themed_style(dark).Colors[ImGuiCol_Button];
    EXPECT_FALSE(toolbar_button_look(ToolbarButton::Open, true, false, false, false, dark).fill.has_value());
    EXPECT_FALSE(toolbar_button_look(ToolbarButton::Open, true, false, true, false, dark).fill.has_value());
    ToolbarLook focused = toolbar_button_look(ToolbarButton::Export, true, false, false, true, dark);
    EXPECT_TRUE(same(focused.fill, standard_hover));
    EXPECT_TRUE(focused.focus_ring);

    // The Search button is tinted with the selection blue at an opacity of its own per look and state.
    ToolbarLook search_focused = toolbar_button_look(ToolbarButton::Search, true, false, false, true, dark);
    expect_royal_blue(search_focused.fill, dark ? 28 : 18, "search, focused");
    EXPECT_TRUE(search_focused.focus_ring);
    expect_royal_blue(toolbar_button_look(ToolbarButton::Search, true, true, true, false, dark).fill, 26,
                      "search, hovered");
    // The Stop button's red shades belong to the toolbar alone: this catches a swapped pair
    // (hover and press, or dark and light).
    EXPECT_TRUE(same(toolbar_button_look(ToolbarButton::Stop, true, true, false, false, dark).fill,
                     opaque_colour(dark ? 0x89373F : 0xFBC6CA)));
    EXPECT_TRUE(same(toolbar_button_look(ToolbarButton::Stop, true, true, true, false, dark).fill,
                     opaque_colour(dark ? 0x53272E : 0xEFADB1)));
  }
}

// The toolbar drawn by the real frame pass in a headless window; clicks land by position.
struct ToolbarClicks : ::testing::Test {
  TempFolder config;
  TempFolder tree;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  HeadlessImGui ui{1120, 760};
  RecordingFrame frame;
  SearchApp app = new_search_app(tree.path(), true);

  void SetUp() override {
    apply_theme(true);
    for (int i = 0; i < 50; ++i) tree.file("d" + std::to_string(i % 5) + "/f" + std::to_string(i), "x");
  }
  void click(float x) {
    ui.click(x, 40, [&] { update_frame(app, frame); });
  }
  // The top panel alone, placed as the frame pass places it.
  void toolbar_only() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(ImGui::GetIO().DisplaySize.x, TOP_PANEL_HEIGHT));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::Begin("##toolbar-only", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    show_top_panel(app, frame);
    ImGui::End();
  }
  void finish_search() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app.search_task && std::chrono::steady_clock::now() < deadline) {
      ui.frame([&] { update_frame(app, frame); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// Wide row: brand 184, separator 9, gaps 6: Open 215-291, Search 297-373, Stop 379-441,
// Export 447-509. Compact brand 153: Open 184-260, Search 266-342.
TEST_F(ToolbarClicks, CompactBelowNineHundredEightyPoints) {
  ui.set_size(999, 760);  // row 979 wide: compact, so x 270 is on Search
  click(270);
  EXPECT_TRUE(app.search_task.has_value());
  finish_search();

  ui.set_size(1000, 760);  // row 980 wide: wide, so x 270 is on Open (no picker without GTK here)
  app.status_text = "unchanged";
  click(270);
  EXPECT_FALSE(app.search_task.has_value());
  EXPECT_EQ(app.status_text, "The folder picker cannot open: the desktop toolkit has no display.");
}

TEST_F(ToolbarClicks, StopAndExitDuringASearch) {
  click(330);  // Search
  ASSERT_TRUE(app.search_task.has_value());
  CancelFlag flag = app.cancel_flag;
  // From here only the toolbar is drawn, so no intake can end the search before the clicks.
  ui.click(410, 40, [&] { toolbar_only(); });  // Stop
  EXPECT_TRUE(*flag);
  EXPECT_EQ(app.status_text, "Stopping...");
  EXPECT_TRUE(toolbar_button_enabled(app, ToolbarButton::Stop));
  EXPECT_EQ(frame.close_requests, 0);

  app.status_text = "Searching...";
  ui.click(1120 - 10 - 31, 40, [&] { toolbar_only(); });  // Exit
  EXPECT_EQ(app.status_text, "Stopping...");
  EXPECT_EQ(frame.close_requests, 1);
  finish_search();
  EXPECT_FALSE(app.search_task.has_value());

  // Without a search Exit only closes the window; the status stays.
  app.status_text = "idle";
  click(1120 - 10 - 31);
  EXPECT_EQ(frame.close_requests, 2);
  EXPECT_EQ(app.status_text, "idle");
}

TEST_F(ToolbarClicks, WindowButtonsOnlyRecordTheirPress) {
  click(1120 - 10 - 62 - 6 - 31);  // About
  EXPECT_TRUE(app.windows.about_open);
  click(1120 - 10 - 62 - 6 - 62 - 6 - 31);  // Settings
  EXPECT_TRUE(app.windows.settings_open);
  click(478);  // Export: disabled while the view is empty
  EXPECT_FALSE(app.windows.export_open);
  app.results->push_back(ResultRow{});
  app.view.keys.push_back(app.results->back());
  app.view.order.assign({0}, app.view.sort_ascending, app.view.sort_column, *app.results, app.view.keys);
  click(478);
  EXPECT_TRUE(app.windows.export_open);
}

}  // namespace
}  // namespace quarvex
