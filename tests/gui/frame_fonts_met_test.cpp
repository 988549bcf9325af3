// The glyphs baked on demand: characters met on screen that DejaVu lacks come from the fonts the
// system offers, in both families, those beyond the first plane under codes of their own, and
// the atlas stays bounded when a screen meets more characters than it holds.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/frame/fonts.h"
#include "platform/font_lookup.h"

namespace quarvex {
namespace {

using namespace std::chrono_literals;

// An ImGui context over `atlas`, so the baked fonts can be looked up by family and size.
struct AtlasContext {
  explicit AtlasContext(ImFontAtlas* atlas) : context(ImGui::CreateContext(atlas)) { ImGui::SetCurrentContext(context); }
  ~AtlasContext() { ImGui::DestroyContext(context); }
  ImGuiContext* context;
};

bool has_glyph(ImFont* font, char32_t c) { return font->FindGlyphNoFallback(atlas_code_of(c)) != nullptr; }

// Takes atlases until one is handed over (the bake runs on a thread of its own).
ImFontAtlas* wait_for_rebuilt_atlas() {
  for (int i = 0; i < 600; ++i) {
    if (ImFontAtlas* atlas = take_rebuilt_font_atlas({})) return atlas;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

bool machine_has_font_for(char32_t c) { return font_face_for_character(c, "DejaVu Sans").has_value(); }

TEST(MetGlyphs, EachScriptIsDrawnWithAFontThatHasIt) {
  struct Case {
    char32_t c;
    const char* why;
  };
  const Case cases[] = {
      {U'\u20AC', "euro sign, Windows-1252's 80: DejaVu"},
      {U'\u2122', "trade mark sign, Windows-1252's 99: DejaVu"},
      {U'\u02DC', "small tilde, Windows-1252's 98: DejaVu"},
      {U'\u05E9', "Hebrew shin: DejaVu"},
      {U'\u65E5', "CJK ideograph: a fallback font"},
      {U'\u3042', "hiragana: a fallback font"},
      {U'\u0E2A', "Thai: a fallback font"},
      {U'\U0001F600', "emoji beyond the first plane"},
  };
  std::vector<char32_t> met;
  for (const Case& c : cases) met.push_back(c.c);
  ImFontAtlas* atlas = bake_font_atlas(met);
  {
    const AtlasContext context(atlas);
    if (baked_regular_font(14)->FontSize != 14.0f) GTEST_SKIP() << "the DejaVu fonts are not installed";
    for (const Case& c : cases) {
      if (!machine_has_font_for(c.c)) {
        ADD_FAILURE() << "no installed font has " << c.why << " (scripts/setup installs them)";
        continue;
      }
      EXPECT_TRUE(has_glyph(baked_regular_font(14), c.c)) << "regular 14: " << c.why;
      EXPECT_TRUE(has_glyph(baked_regular_font(19), c.c)) << "regular 19: " << c.why;
      EXPECT_TRUE(has_glyph(baked_mono_font(13), c.c)) << "mono 13: " << c.why;
    }
    EXPECT_NE(atlas_code_of(U'\U0001F600'), 0xFFFD) << "a character beyond the first plane has a code of its own";
    EXPECT_EQ(atlas_code_of(U'\U0001F601'), 0xFFFD) << "one never met has none";
    EXPECT_FALSE(has_glyph(baked_regular_font(28), U'\u65E5')) << "sizes without outside text carry no met glyphs";
  }
  IM_DELETE(atlas);
}

TEST(MetGlyphs, TextBeyondTheFirstPlaneIsDrawnByItsCode) {
  note_shown_char(U'\U0001F389');
  std::string text = "a\xF0\x9F\x8E\x89z";
  use_atlas_codes(text);
  std::string expected = "a";
  const char32_t code = atlas_code_of(U'\U0001F389');
  ASSERT_GE(code, 0xE000u);
  expected += static_cast<char>(0xE0 | (code >> 12));
  expected += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  expected += static_cast<char>(0x80 | (code & 0x3F));
  expected += "z";
  EXPECT_EQ(text, expected);
  std::string plain = "caf\xC3\xA9 \xE6\x97\xA5";
  use_atlas_codes(plain);
  EXPECT_EQ(plain, "caf\xC3\xA9 \xE6\x97\xA5") << "the first plane stays as it is";
}

TEST(MetGlyphs, NewCharactersReachANewAtlasAndTheLongestUnseenLeaveItWhenFull) {
  if (!machine_has_font_for(U'\u4E00')) GTEST_SKIP() << "no CJK font installed";
  // First a screen of 500 ideographs, then one of a full atlas's worth of others.
  for (char32_t c = 0x4E00; c < 0x4E00 + 500; ++c) note_shown_char(c);
  ImFontAtlas* first = wait_for_rebuilt_atlas();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(take_rebuilt_font_atlas({}), nullptr) << "nothing new was met";
  for (char32_t c = 0x5000; c < 0x5000 + MAX_MET_CHARACTERS; ++c) note_shown_char(c);
  ImFontAtlas* second = wait_for_rebuilt_atlas();
  ASSERT_NE(second, nullptr);
  {
    const AtlasContext context(first);
    EXPECT_TRUE(has_glyph(baked_regular_font(14), 0x4E00));
  }
  {
    const AtlasContext context(second);
    EXPECT_TRUE(has_glyph(baked_regular_font(14), 0x5000));
    EXPECT_TRUE(has_glyph(baked_mono_font(13), 0x5000 + MAX_MET_CHARACTERS - 1));
    EXPECT_FALSE(has_glyph(baked_regular_font(14), 0x4E00)) << "the earlier screen's characters went first";
    EXPECT_LE(font_atlas_figures(*second).met_characters, MAX_MET_CHARACTERS);
  }
  IM_DELETE(first);
  IM_DELETE(second);
}

// When the windows go (their atlas with them), a bake still running is waited for and dropped,
// and windows made afterwards bake the characters met before into their own atlas again.
TEST(MetGlyphs, WindowsMadeAfterOthersWentBakeTheMetCharactersAgain) {
  if (!machine_has_font_for(U'\u4E00')) GTEST_SKIP() << "no CJK font installed";
  note_shown_char(U'\u4E00');
  ImFontAtlas* first = wait_for_rebuilt_atlas();
  ASSERT_NE(first, nullptr);
  IM_DELETE(first);
  note_shown_char(U'\u4E01');
  EXPECT_EQ(take_rebuilt_font_atlas({}), nullptr) << "the bake runs on a thread of its own";
  drop_font_baking();

  note_shown_char(U'\u4E00');
  ImFontAtlas* again = wait_for_rebuilt_atlas();
  ASSERT_NE(again, nullptr) << "characters met before are asked for again";
  {
    const AtlasContext context(again);
    EXPECT_TRUE(has_glyph(baked_regular_font(14), 0x4E00));
    EXPECT_TRUE(has_glyph(baked_regular_font(14), 0x4E01)) << "the dropped bake's characters too";
  }
  IM_DELETE(again);
}

}  // namespace
}  // namespace quarvex
