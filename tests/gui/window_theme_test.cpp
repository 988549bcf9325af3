// The theme's colours: premultiplied bytes, the palette of each look and applying a look.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/frame/window_theme.h"

namespace quarvex {
namespace {

void expect_colour(const ImVec4& c, float r, float g, float b, float a, const char* what, float tolerance = 0.002f) {
  EXPECT_NEAR(c.x, r, tolerance) << what;
  EXPECT_NEAR(c.y, g, tolerance) << what;
  EXPECT_NEAR(c.z, b, tolerance) << what;
  EXPECT_NEAR(c.w, a, tolerance) << what;
}

TEST(ThemeColours, PremultipliedBytesBecomeStraightAlpha) {
  // The selection fills are royal blue #4169E1 at 65 % (dark) and at 22 % (light), given as
  // premultiplied bytes; taken as straight alpha they would be a dark navy. The bytes are rounded,
  // so the straight colour is #4169E1 within about 1 %.
  const ImVec4 royal_blue = opaque_colour(0x4169E1);
  expect_colour(premultiplied_colour(42, 68, 146, 166), royal_blue.x, royal_blue.y, royal_blue.z, 0.65f,
                "dark selection", 0.012f);
  expect_colour(premultiplied_colour(14, 23, 50, 56), royal_blue.x, royal_blue.y, royal_blue.z, 0.22f,
                "light selection", 0.012f);
  expect_colour(premultiplied_colour(0, 0, 0, 0), 0, 0, 0, 0, "fully transparent");
  expect_colour(premultiplied_colour(255, 255, 255, 255), 1, 1, 1, 1, "opaque white");
}

// The palette is the look's colour table written out: this catches a role given the other look's
// colour or a neighbour's, and a role the themed style forgets to set.
TEST(ThemeColours, PaletteReplacesTheToolkitStyleForEachLook) {
  struct Case {
    ImGuiCol role;
    std::uint32_t dark;
    std::uint32_t light;
  };
  const Case cases[] = {
      {ImGuiCol_WindowBg, 0x1D2128, 0xFFFFFF},      {ImGuiCol_ChildBg, 0x1D2128, 0xF5F7FA},
      {ImGuiCol_FrameBg, 0x171B21, 0xF5F7FA},       {ImGuiCol_TableRowBgAlt, 0x252A32, 0xE7ECF2},
      {ImGuiCol_Button, 0x2B313A, 0xE1E7ED},        {ImGuiCol_ButtonHovered, 0x373C46, 0xD6E0EA},
      {ImGuiCol_ButtonActive, 0x464B55, 0xC3D2E1},  {ImGuiCol_NavHighlight, 0xFFFFFF, 0x4169E1},
  };
  const ImGuiStyle dark = themed_style(true);
  const ImGuiStyle light = themed_style(false);
  for (const Case& c : cases) {
    const ImVec4 d = opaque_colour(c.dark);
    const ImVec4 l = opaque_colour(c.light);
    expect_colour(dark.Colors[c.role], d.x, d.y, d.z, 1, ImGui::GetStyleColorName(c.role));
    expect_colour(light.Colors[c.role], l.x, l.y, l.z, 1, ImGui::GetStyleColorName(c.role));
  }
  const ImVec4 sel = premultiplied_colour(42, 68, 146, 166);
  expect_colour(dark.Colors[ImGuiCol_TextSelectedBg], sel.x, sel.y, sel.z, sel.w, "dark text selection");
  // Roles outside the palette keep the toolkit's own value for that look.
  ImGuiStyle stock_light;
  ImGui::StyleColorsLight(&stock_light);
  const ImVec4 t = stock_light.Colors[ImGuiCol_Text];
  expect_colour(light.Colors[ImGuiCol_Text], t.x, t.y, t.z, t.w, "light text");
}

// WCAG 2.1 contrast ratio of two opaque colours.
double contrast(const ImVec4& a, const ImVec4& b) {
  const auto channel = [](float c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto luminance = [&](const ImVec4& c) {
    return 0.2126 * channel(c.x) + 0.7152 * channel(c.y) + 0.0722 * channel(c.z);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ThemeColours, InsetFieldsHaveABorderAtLeastThreeToOneAgainstEveryCard) {
  ImGuiContext* context = ImGui::CreateContext();
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    apply_theme(dark);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_GE(style.FrameBorderSize, 1.0f);
    const ImVec4 border = style.Colors[ImGuiCol_Border];
    EXPECT_EQ(border.w, 1.0f);
    const ImVec4 cards[] = {form_card_fill(), panel_fill(), central_fill(), style.Colors[ImGuiCol_ChildBg],
                            style.Colors[ImGuiCol_WindowBg], style.Colors[ImGuiCol_FrameBg]};
    for (const ImVec4& card : cards) EXPECT_GE(contrast(border, card), 3.0) << card.x << " " << card.y << " " << card.z;
  }
  apply_theme(true);
  ImGui::DestroyContext(context);
}

// A translucent fill over an opaque background, as the screen shows it.
ImVec4 over(const ImVec4& fill, const ImVec4& background) {
  const auto mix = [&](float f, float b) { return f * fill.w + b * (1 - fill.w); };
  return ImVec4(mix(fill.x, background.x), mix(fill.y, background.y), mix(fill.z, background.z), 1);
}

// A row under the pointer must not read as the selected one: on every background a list stands
// on, the selection differs more from it than the hover fill does (the toolkit's own hover fill
// was the stronger), and every name the rows draw keeps 4.5:1 on the fill it stands on (a folder
// name in the link colour had 3.0:1 on the light hover fill, 1.7:1 on the dark one). Folder names
// stand on the rows' area only; on the window and the form card, items are in the text colour.
TEST(ThemeColours, TheSelectionReadsStrongerThanTheHoverAndNamesKeepTheirContrastOnBoth) {
  struct Ground {
    std::uint32_t rgb;
    std::vector<std::uint32_t> unselected_names;
  };
  struct Look {
    bool dark;
    std::vector<Ground> grounds;
    std::uint32_t selected_name;
  };
  const Look looks[] = {
      {true, {{0x1D2128, {0x87A5FF, 0xE6EAEF}}, {0x252A32, {0xE6EAEF}}}, 0xFFFFFF},
      {false, {{0xF5F7FA, {0x304FB4, 0x273542}}, {0xFFFFFF, {0x273542}}, {0xE7ECF2, {0x273542}}}, 0x273542},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.dark ? "dark" : "light");
    const ImGuiStyle style = themed_style(look.dark);
    for (const Ground& ground : look.grounds) {
      SCOPED_TRACE(ground.rgb);
      const ImVec4 background = opaque_colour(ground.rgb);
      const ImVec4 selection = over(style.Colors[ImGuiCol_Header], background);
      for (ImGuiCol role : {ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}) {
        const ImVec4 hover = over(style.Colors[role], background);
        EXPECT_GT(contrast(selection, background), contrast(hover, background) * 1.1) << ImGui::GetStyleColorName(role);
        EXPECT_GT(contrast(hover, background), 1.1) << "the hover still shows";
        for (std::uint32_t name : ground.unselected_names) {
          EXPECT_GE(contrast(opaque_colour(name), hover), 4.5) << name << " on " << ImGui::GetStyleColorName(role);
        }
      }
      EXPECT_GE(contrast(opaque_colour(look.selected_name), selection), 4.5);
    }
  }
}

// A selected item under the pointer keeps the selection's fill, not the weaker hover fill.
TEST(ThemeColours, ASelectedItemKeepsItsFillUnderThePointer) {
  ImGuiContext* context = ImGui::CreateContext();
  apply_theme(false);
  const ImVec4 selection = ImGui::GetStyle().Colors[ImGuiCol_Header];
  EXPECT_EQ(keep_selection_fill(false), 0);
  const int pushed = keep_selection_fill(true);
  for (ImGuiCol role : {ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}) {
    const ImVec4 now = ImGui::GetStyleColorVec4(role);
    expect_colour(now, selection.x, selection.y, selection.z, selection.w, ImGui::GetStyleColorName(role));
  }
  ImGui::PopStyleColor(pushed);
  EXPECT_LT(ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered).w, selection.w);
  apply_theme(true);
  ImGui::DestroyContext(context);
}

TEST(ThemeColours, ApplyThemeSetsFlagStyleAndClearColour) {
  ImGuiContext* context = ImGui::CreateContext();
  apply_theme(false);
  EXPECT_FALSE(dark_look());
  expect_colour(ImGui::GetStyle().Colors[ImGuiCol_Button], 0xE1 / 255.0f, 0xE7 / 255.0f, 0xED / 255.0f, 1,
                "light button");
  expect_colour(app_clear_colour(), 1, 1, 1, 1, "light clear");
  apply_theme(true);
  EXPECT_TRUE(dark_look());
  expect_colour(app_clear_colour(), 29 / 255.0f, 33 / 255.0f, 40 / 255.0f, 1, "dark clear");
  expect_colour(panel_fill(), 0x1D / 255.0f, 0x21 / 255.0f, 0x28 / 255.0f, 1, "dark panel");
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace quarvex
