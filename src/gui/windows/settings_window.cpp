/*
 * Draws the Settings window and carries out what was chosen in it. show_settings_window only
 * records the choices into a SettingsChoices and the confirm flag, and carry_out_settings acts on
 * them once the window has been drawn. host_settings_window seeds the choices from app.dark_theme,
 * works out whether the app is idle, and runs the content and then carry_out_settings in the same
 * frame. A theme change applies and saves the new look. "Reset all now" replaces the whole
 * application object, saves the defaults and resizes the main window.
 */
#include "gui/windows/settings_window.h"

#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>

#include "gui/app.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/main_window/history.h"
#include "gui/main_window/status_bar.h"
#include "gui/start_up.h"
#include "gui/windows/about_window.h"
#include "gui/windows/child_window.h"

namespace quarvex {

namespace {

constexpr float HEADING_SIZE = 22.0f;
constexpr float SECTION_SIZE = 15.0f;
constexpr float CARD_LABEL_SIZE = 13.0f;
// Used both for the card's invisible button and for its drawn rectangle, so the clickable area and
// the picture match.
constexpr float CARD_HEIGHT = 86.0f;
constexpr float RESET_BUTTON_HEIGHT = 32.0f;
constexpr float ROUNDING = 7.0f;

ImVec4 strong_text_colour() { return by_theme(0xFFFFFF, 0x000000); }

// Acts on the item drawn just before it. The view is not null-terminated, so it is passed with an
// explicit length through "%.*s", which also keeps any % in the tip from being read as a format.
void tooltip(std::string_view tip) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
}

// A click only changes the working copy; carry_out_settings applies it after the window is drawn.
void show_theme_choice(bool& theme_dark, float width) {
  if (theme_card(true, theme_dark, width)) theme_dark = true;
  ImGui::SameLine();
  if (theme_card(false, !theme_dark, width)) theme_dark = false;
}

bool reset_defaults_button(bool idle, ImVec2 size) { return themed_button("Reset to defaults...", size, idle); }

// The first step only sets confirm_reset, which swaps in the confirmation on the next frame;
// nothing is reset yet.
void show_reset_defaults_item(bool idle, ImVec2 size, bool& confirm_reset) {
  if (reset_defaults_button(idle, size)) confirm_reset = true;
  tooltip("Clear history and restore the original Quarvex defaults.");
}

// The danger look: its text colour, fill and a border of the text colour at 45 %.
bool reset_all_button(bool idle, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ROUNDING);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  const ImVec4 fill = by_theme(0x53272E, 0xFCDDDF);
  ImGui::PushStyleColor(ImGuiCol_Text, by_theme(0xFFB5B8, 0x821D28));
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, by_theme(0x682B33, 0xFBC6CA));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, by_theme(0x451F25, 0xEFADB1));
  ImGui::PushStyleColor(ImGuiCol_Border, dark_look() ? premultiplied_colour(0x73, 0x51, 0x53, 0x73)
                                                   : premultiplied_colour(0x3B, 0x0D, 0x12, 0x73));
  ImGui::BeginDisabled(!idle);
  // The click counts only when idle, on top of the disabled look.
  const bool clicked = ImGui::Button("Reset all now", size) && idle;
  ImGui::EndDisabled();
  // These counts must match the five colours and two style variables pushed above.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(2);
  return clicked;
}

void show_reset_all_confirm(bool& reset_requested, bool idle, ImVec2 size, bool& confirm_reset) {
  // Overwritten every frame, so it is true only in the frame of the click.
  reset_requested = reset_all_button(idle, size);
  tooltip("Clear history, reset the current search and restore all preferences.");
  ImGui::SameLine();
  if (themed_button("Cancel", size)) confirm_reset = false;
}

// Our child windows that may be open: their title bars follow a new look at once.
void theme_child_title_bars(NativeWindow owner, bool dark) {
  for (std::string_view title : {EXPORT_WINDOW_TITLE, SETTINGS_WINDOW_TITLE, ABOUT_WINDOW_TITLE, PREVIEW_WINDOW_TITLE}) {
    style_child_window(title, owner, dark);
  }
}

}  // namespace

// The position is read before the invisible button moves the cursor on. The two different IDs keep
// the cards' identical "##card" labels from clashing.
bool theme_card(bool dark_card, bool selected, float width) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::PushID(dark_card ? "theme-dark" : "theme-light");
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, CARD_HEIGHT));
  ImGui::PopID();
  const ImVec2 max(min.x + width, min.y + CARD_HEIGHT);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  ImVec4 fill = themed_button_fill();
  // A selected card gets its own tinted fill and a thicker accent border (1.8 points instead of
  // 1.0).
  if (selected) {
    fill = dark_look() ? premultiplied_colour(0x12, 0x1D, 0x3F, 0x47) : premultiplied_colour(0x0C, 0x13, 0x29, 0x2E);
  }
  draw->AddRectFilled(min, max, u32(fill), 8.0f);
  if (selected) {
    draw->AddRect(min, max, u32(accent_colour()), 8.0f, ImDrawFlags_None, 1.8f);
  } else {
    const ImVec4 border = dark_look() ? premultiplied_colour(0x35, 0x38, 0x3C, 0x59)
                                    : premultiplied_colour(0x1F, 0x23, 0x28, 0x59);
    draw->AddRect(min, max, u32(border), 8.0f, ImDrawFlags_None, 1.0f);
  }

  // The miniature window in the card's own look.
  const ImVec2 p(min.x + 15, min.y + 10);
  // Leaves a 15-point margin on each side of the miniature.
  const float inner = width - 30;
  const ImU32 window = u32(opaque_colour(dark_card ? 0x1C212A : 0xF5F7FA));
  const ImU32 bar = u32(opaque_colour(dark_card ? 0x343A44 : 0xDEE4EA));
  draw->AddRectFilled(p, ImVec2(p.x + inner, p.y + 47), window, 5.0f);
  draw->AddRectFilled(p, ImVec2(p.x + inner, p.y + 9), bar, 3.0f);
  // Three content lines, each 4 points high and 9 points apart, spanning 55 % of the miniature's
  // width.
  for (int i = 0; i < 3; ++i) {
    draw->AddRectFilled(ImVec2(p.x + 9, p.y + 16 + 9.0f * i), ImVec2(p.x + 9 + inner * 0.55f, p.y + 20 + 9.0f * i),
                        bar, 1.0f);
  }
  draw->AddRectFilled(ImVec2(p.x + 3, p.y + 2), ImVec2(p.x + 14, p.y + 7), u32(accent_colour()), 2.0f);

  const std::string_view label = dark_card ? "Dark" : "Light";
  ImFont* font = baked_regular_font(CARD_LABEL_SIZE);
  const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label.data(), label.data() + label.size());
  // The label is centred across the card with its middle 11 points above the bottom, rounded to
  // whole pixels.
  const ImVec2 at(std::round((min.x + max.x) / 2 - size.x / 2), std::round(max.y - 11 - size.y / 2));
  draw->AddText(font, font->FontSize, at, u32(text_colour()), label.data(), label.data() + label.size());
  return clicked;
}

void show_settings_window(SettingsChoices& choices, bool& confirm_reset, bool idle) {
  sized_text("Preferences", HEADING_SIZE, link_colour());
  hint_label("Make Quarvex work the way you like.");
  section_break();
  sized_text("Appearance", SECTION_SIZE, strong_text_colour());
  // Half of the width left after the gap between the two cards; for example, 500 available and an
  // 8-point spacing give 246 each. The reset buttons reuse this width.
  const float card_width = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
  show_theme_choice(choices.theme_dark, card_width);
  section_break();
  sized_text("Reset preferences", SECTION_SIZE, strong_text_colour());
  hint_label("Restore defaults and clear both search histories.");
  const ImVec2 button(card_width, RESET_BUTTON_HEIGHT);
  if (confirm_reset) {
    // The question takes the place of the space above the buttons, so that the buttons keep a
    // footer's gap above "Close".
    text_line("Clear history and reset all preferences?");
    show_reset_all_confirm(choices.reset_requested, idle, button, confirm_reset);
  } else {
    ImGui::Dummy(ImVec2(0, 8));
    show_reset_defaults_item(idle, button, confirm_reset);
  }
  space_leaving(CHILD_FOOTER_HEIGHT);
  choices.close_pressed = close_button_at_right(ImGui::GetCursorPosX(), ImGui::GetContentRegionAvail().x);
  // Escape steps back: out of a running reset confirmation, else out of the window.
  if (dialog_escape_pressed()) {
    if (confirm_reset) {
      confirm_reset = false;
    } else {
      choices.close_pressed = true;
    }
  }
}

void carry_out_settings(SearchApp& app, FrameServices& frame, const SettingsChoices& choices, bool theme_before,
                        bool close_requested) {
  // A reset sets its own default look, so a theme picked in the same frame is not applied on top
  // of it.
  if (choices.theme_dark != theme_before && !choices.reset_requested) apply_theme_change(app, frame, choices.theme_dark);
  // Any close path, or a reset, closes the window and drops a pending confirmation.
  if (close_requested || choices.close_pressed || choices.reset_requested) {
    app.windows.settings_open = false;
    app.windows.confirm_reset = false;
  }
  // Runs last because it replaces the whole application object.
  if (choices.reset_requested) reset_all_defaults(app, frame);
}

void apply_theme_change(SearchApp& app, FrameServices& frame, bool dark) {
  app.dark_theme = dark;
  (void)save_appearance(dark);  // the new look stays in force for this run either way
  frame.set_look(dark);
  // The child windows' title bars are native, so they are restyled apart from the frame's look.
  theme_child_title_bars(frame.main_native_window(), dark);
  frame.request_repaint();
}

void reset_all_defaults(SearchApp& app, FrameServices& frame) {
  // The start folder of a fresh start, never the one a command line gave.
  const std::string folder = default_search_location();
  // The old object is torn down (its search's flag raised first) before the new one moves in.
  app = start_search_app(frame, folder, true);
  frame.kept_text(ABOUT_GUIDE_ERROR_ID).clear();
  // Both saves are tried even when the first fails, so that the status line can report the
  // outcome.
  const Status history = save_search_history(app.history);
  const Status appearance = save_appearance(true);
  frame.restore_main_window();
  frame.set_main_inner_size(DEFAULT_MAIN_WIDTH, DEFAULT_MAIN_HEIGHT);
  if (history && appearance) {
    app.status_text = RESET_DONE_STATUS;
  } else {
    // Only one failure is shown: the history's error when that save failed, otherwise the
    // appearance's.
    app.status_text = "Reset in memory; could not save all defaults: " + (history ? appearance.error() : history.error());
  }
  frame.request_repaint();
}

void host_settings_window(SearchApp& app, FrameServices& frame) {
  // A closed Settings window never keeps a pending reset confirmation.
  if (!app.windows.settings_open) {
    app.windows.confirm_reset = false;
    return;
  }
  // Taken before the content runs, so that carry_out_settings can tell whether the cards changed
  // the theme.
  const bool theme_before = app.dark_theme;
  // Worked out after the Export window, which may have started an export in this frame.
  const bool idle = !search_running(app) && !export_running(app);
  SettingsChoices choices;
  // The working copy starts from the look currently in force, so an untouched card pair means no
  // change.
  choices.theme_dark = app.dark_theme;
  bool close_requested = false;
  host_child_window(frame, settings_window_spec(), close_requested,
                    [&] { show_settings_window(choices, app.windows.confirm_reset, idle); });
  carry_out_settings(app, frame, choices, theme_before, close_requested);
}

}  // namespace quarvex
