// The history drop-down's list in a headless ImGui context: a click copies exactly the entry, also
// one that looks like a widget id or a format; the entry equal to the field keeps its selection
// fill under the pointer; a long entry is cut with an ellipsis and its tooltip shows it whole.
#include "gui/form/history_buttons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::HeadlessFonts;
using test_support::HeadlessImGui;

// The list in a plain window at the top left, as the popup holds it.
class ListHarness {
 public:
  ListHarness() { apply_theme(false); }
  ~ListHarness() { apply_theme(true); }

  void step() {
    ui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(560, 400));
      ImGui::Begin("##history-list-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      top_ = ImGui::GetCursorScreenPos();
      window_ = ImGui::GetCurrentWindow();
      show_history_list(entries, target);
      ImGui::End();
    });
  }
  // The middle of entry i's row, left of where any text ends.
  ImVec2 entry(std::size_t i) const {
    const float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(top_.x + 200, top_.y + pitch * static_cast<float>(i) + ImGui::GetFontSize() / 2);
  }
  void click(std::size_t i) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = entry(i);
    step();
    io.MouseDown[0] = true;
    step();
    io.MouseDown[0] = false;
    step();
  }
  const ImDrawList& draw_list() const { return *window_->DrawList; }
  static const ImGuiWindow* tooltip() {
    for (const ImGuiWindow* window : GImGui->Windows) {
      if ((window->Flags & ImGuiWindowFlags_Tooltip) != 0 && window->Active) return window;
    }
    return nullptr;
  }

  std::vector<std::string> entries;
  std::string target;

 private:
  HeadlessImGui ui_{1120, 760, HeadlessFonts::Frame};
  ImVec2 top_;
  ImGuiWindow* window_ = nullptr;
};

TEST(HistoryList, AClickCopiesExactlyTheEntryAlsoOneThatLooksLikeAnIdOrAFormat) {
  ListHarness h;
  // "a###same" and "b###same" would be one widget if the entry were its label.
  h.entries = {"a###same", "b###same", "%s%n%d", "##", "tab\there \xF0\x9F\x8E\x89"};
  h.step();
  for (std::size_t i : {1u, 0u, 2u, 3u, 4u}) {
    h.click(i);
    EXPECT_EQ(h.target, h.entries[i]) << i;
  }
}

TEST(HistoryList, TheEntryEqualToTheFieldKeepsItsSelectionFillUnderThePointer) {
  ListHarness h;
  h.entries = {"/srv/one", "/srv/two"};
  h.target = "/srv/two";
  const ImU32 selection = ImGui::ColorConvertFloat4ToU32(themed_style(false).Colors[ImGuiCol_Header]);
  const ImU32 hover = ImGui::ColorConvertFloat4ToU32(themed_style(false).Colors[ImGuiCol_HeaderHovered]);
  h.step();
  for (std::size_t under : {0u, 1u}) {
    SCOPED_TRACE(under);
    ImGui::GetIO().MousePos = h.entry(under);
    h.step();
    h.step();
    std::vector<ImU32> colours;
    for (const ImDrawVert& v : h.draw_list().VtxBuffer) colours.push_back(v.col);
    const auto has = [&](ImU32 c) { return std::find(colours.begin(), colours.end(), c) != colours.end(); };
    EXPECT_TRUE(has(selection));
    EXPECT_EQ(has(hover), under == 0) << "the hover fill only on the entry that is not the field's";
  }
}

TEST(HistoryList, ALongEntryIsCutWithAnEllipsisAndItsTooltipShowsItWhole) {
  ListHarness h;
  std::string path;
  for (int i = 0; i < 40; ++i) path += "/folder" + std::to_string(i);
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  for (const std::string& entry : {path, words}) {
    SCOPED_TRACE(entry);
    h.entries = {entry};
    h.step();
    ImGui::GetIO().MousePos = h.entry(0);
    for (int i = 0; i < 4; ++i) h.step();  // the tooltip shows after the hover delay
    // The row's glyphs end within the list's widest width (520 less the popup's margins).
    const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
    float right = 0;
    for (const ImDrawVert& v : h.draw_list().VtxBuffer) {
      if (v.col == ink) right = std::max(right, v.pos.x);
    }
    EXPECT_GT(right, 400.0f);
    EXPECT_LE(right, 520.0f);
    const ImGuiWindow* tip = ListHarness::tooltip();
    ASSERT_NE(tip, nullptr);
    const float wrap = ImGui::GetFontSize() * 32.0f;
    EXPECT_LE(tip->ContentSize.x, wrap + 1) << "lines no wider than the tooltip's wrap";
    const float pitch = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    const float lines = std::round((tip->ContentSize.y + ImGui::GetStyle().ItemSpacing.y) / pitch);
    const float whole = text_width(entry, ImGui::GetFont(), ImGui::GetFontSize());
    EXPECT_GE(lines, std::ceil(whole / wrap)) << "room for the whole text";
    EXPECT_LE(lines, std::ceil(whole / wrap) + 1) << "no line much shorter than the wrap";
  }
}

}  // namespace
}  // namespace quarvex
