// What the Settings, About and Export windows share: Escape closes them as it does a desktop
// dialog, after an open list has taken its own Escape, and steps out of a reset confirmation first.
#include "gui/windows/child_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame/window_theme.h"
#include "gui/windows/about_window.h"
#include "gui/windows/export_window.h"
#include "gui/windows/settings_window.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::HeadlessImGui;

constexpr int KEY_ESCAPE = 1;

// One dialog's content in a panel filling the display, as its native window draws it, with the
// keys a child window's context has (keyboard navigation on).
class Dialog {
 public:
  explicit Dialog(std::function<void()> content) : content_(std::move(content)) {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Escape] = KEY_ESCAPE;
    io.KeyMap[ImGuiKey_Space] = 2;  // keyboard navigation asks for it
    apply_theme(true);
    draw();
  }
  void draw() {
    ui_.frame([&] {
      begin_fixed_panel("##child_body", ImVec2(0, 0), ImVec2(460, 390), ImVec2(16, 16), panel_fill(), true);
      window_ = ImGui::GetCurrentWindow();
      content_();
      ImGui::End();
    });
  }
  void escape() {
    ImGui::GetIO().KeysDown[KEY_ESCAPE] = true;
    draw();
    ImGui::GetIO().KeysDown[KEY_ESCAPE] = false;
  }
  // Clicks the widget of this id, found under the pointer.
  void click(const char* id) {
    ImGuiIO& io = ImGui::GetIO();
    for (float y = 0; y < 390; y += 2) {
      for (float x = 20; x < 440; x += 20) {
        io.MousePos = ImVec2(x, y);
        draw();
        if (GImGui->HoveredId != window_->GetID(id)) continue;
        io.MouseDown[0] = true;
        draw();
        io.MouseDown[0] = false;
        draw();
        return;
      }
    }
    ADD_FAILURE() << "no widget " << id;
  }

 private:
  HeadlessImGui ui_{460, 390};
  std::function<void()> content_;
  ImGuiWindow* window_ = nullptr;
};

TEST(DialogEscape, ClosesEachDialogAndStepsOutOfTheResetConfirmationFirst) {
  struct Case {
    const char* name;
    bool confirm_reset;  // the Settings window shows its confirmation
    bool closes;
  };
  for (const Case& c : {Case{"settings", false, true}, Case{"settings confirming", true, false},
                        Case{"about", false, true}, Case{"export", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    bool closed = false;
    bool confirm = c.confirm_reset;
    ExportFormat format = ExportFormat::Csv;
    CsvDelimiter delimiter = CsvDelimiter::Comma;
    std::string guide_error;
    Dialog dialog([&] {
      if (name.rfind("settings", 0) == 0) {
        SettingsChoices choices;
        show_settings_window(choices, confirm, true);
        closed = closed || choices.close_pressed;
      } else if (name == "about") {
        bool pressed = false;
        show_about_window(std::nullopt, guide_error, pressed, [](const std::string&) { return std::nullopt; });
        closed = closed || pressed;
      } else {
        ExportPresses presses;
        show_export_dialog(3, true, format, delimiter, presses);
        closed = closed || presses.cancel || presses.close;
      }
    });
    dialog.draw();
    EXPECT_FALSE(closed);
    dialog.escape();
    EXPECT_EQ(closed, c.closes);
    if (c.confirm_reset) {
      EXPECT_FALSE(confirm) << "the confirmation stays";
      dialog.draw();
      dialog.escape();
      EXPECT_TRUE(closed) << "a second Escape closes the window";
    }
  }
}

// Escape in an open drop-down closes the list only; the next one closes the window.
TEST(DialogEscape, AnOpenListTakesItsOwnEscape) {
  bool closed = false;
  ExportFormat format = ExportFormat::Csv;
  CsvDelimiter delimiter = CsvDelimiter::Comma;
  Dialog dialog([&] {
    ExportPresses presses;
    show_export_dialog(3, true, format, delimiter, presses);
    closed = closed || presses.cancel;
  });
  dialog.click("##export-csv-delimiter");
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << "the list did not open";
  dialog.escape();
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
  EXPECT_FALSE(closed);
  dialog.draw();
  dialog.escape();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace quarvex
