// The fonts baked at every size the window draws text at.
#include <cmath>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/frame/fonts.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

// Whether the frame's draw data holds the glyph `c` of the font baked at `size`, drawn at exactly
// the size it was baked at (a scaled font shows its glyph with another quad height).
bool draws_baked_glyph(float size, ImWchar c) {
  const ImFont* font = baked_regular_font(size);
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
  if (glyph == nullptr) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    for (int i = 0; i + 2 < v.Size; ++i) {
      if (v[i].uv.x != glyph->U0 || v[i].uv.y != glyph->V0 || v[i + 2].uv.x != glyph->U1 ||
          v[i + 2].uv.y != glyph->V1) {
        continue;
      }
      if (std::fabs((v[i + 2].pos.y - v[i].pos.y) - (glyph->Y1 - glyph->Y0)) < 0.01f) return true;
    }
  }
  return false;
}

TEST(BakedFonts, EveryToolbarTextIsDrawnWithTheFontBakedAtItsSize) {
  test_support::HeadlessImGui ui(1120, 760, test_support::HeadlessFonts::Frame);
  if (baked_regular_font(23)->FontSize != 23.0f) GTEST_SKIP() << "the DejaVu fonts are not installed";
  EXPECT_EQ(baked_regular_font(0)->FontSize, 14.0f) << "size 0 is the normal text";
  EXPECT_EQ(baked_mono_font(13)->FontSize, 13.0f);
  EXPECT_NE(baked_mono_font(13), baked_regular_font(13));
  struct Case {
    float width;
    float name_size;
    bool tagline;
  };
  for (const Case& c : {Case{1120, 23, true}, Case{990, 19, false}}) {
    SCOPED_TRACE(c.width);
    ui.set_size(c.width, 760);
    SearchApp app = new_search_app("/tmp", true);
    test_support::RecordingFrame frame;
    for (int i = 0; i < 2; ++i) ui.frame([&] { update_frame(app, frame); });
    EXPECT_TRUE(draws_baked_glyph(c.name_size, 'Q')) << "product name";
    EXPECT_EQ(draws_baked_glyph(11, 'F'), c.tagline) << "tagline";
    EXPECT_TRUE(draws_baked_glyph(12, 'O')) << "the label of Open";
    EXPECT_TRUE(draws_baked_glyph(12, 'x')) << "the label of Exit";
  }
}

}  // namespace
}  // namespace quarvex
