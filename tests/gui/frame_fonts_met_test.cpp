// The glyphs baked on demand: characters met on screen that DejaVu lacks come from the fonts the
// system offers, in both families; shaped glyphs are kept by face and glyph, never under a code
// text can hold; the atlas stays bounded, reusing the places of the longest unseen, when a
// screen meets more than it holds; and a bake on its own thread touches no context of the UI
// thread's, while child windows make and destroy theirs there.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/form/widgets.h"
#include "gui/frame/fonts.h"
#include "gui/frame/text_layout.h"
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

bool has_glyph(ImFont* font, char32_t c) { return font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr; }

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
      {U'\uD55C', "Hangul: a fallback font"},
      {U'\U0001F389', "party popper, beyond the first plane: an outline fallback font"},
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
    EXPECT_EQ(baked_regular_font(14)->FallbackChar, 0x25A1) << "a character without a glyph shows a box, not U+FFFD";
    EXPECT_FALSE(has_glyph(baked_regular_font(28), U'\u65E5')) << "sizes without outside text carry no met glyphs";
  }
  IM_DELETE(atlas);
}

// A field being edited is drawn by the toolkit, character by character from its fonts: the
// characters a field holds are met like any other text shown, those beyond the first plane too.
TEST(MetGlyphs, TheCharactersOfAFieldBeingEditedReachTheAtlas) {
  const char32_t georgian = U'\u10E5', party = U'\U0001F389';
  if (!machine_has_font_for(party)) GTEST_SKIP() << "no outline font for U+1F389 (scripts/setup installs one)";
  ImFontAtlas* atlas = bake_font_atlas({});
  ImFontAtlas* rebuilt = nullptr;
  {
    const AtlasContext context(atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 200);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    std::string value = "\xE1\x83\xA5 \xF0\x9F\x8E\x89";
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::NewFrame();
      ImGui::Begin("field");
      if (frame == 0) ImGui::SetKeyboardFocusHere();
      text_field("##field", value, "");
      ImGui::End();
      ImGui::Render();
    }
    rebuilt = wait_for_rebuilt_atlas();
  }
  ASSERT_NE(rebuilt, nullptr) << "the field's characters were not met";
  {
    const AtlasContext context(rebuilt);
    EXPECT_TRUE(has_glyph(baked_regular_font(14), georgian));
    EXPECT_TRUE(has_glyph(baked_regular_font(14), party));
  }
  IM_DELETE(rebuilt);
  IM_DELETE(atlas);
}

// The glyph keys of a text's layout at the normal size.
std::vector<GlyphKey> keys_of(std::string_view text) {
  std::vector<GlyphKey> keys;
  for (const LaidOutGlyph& g : lay_out_uncached(text, TextStyle{}).glyphs) keys.push_back(g.key);
  return keys;
}

TEST(ShapedGlyphs, APrivateUseCharacterNeverDrawsAsAnotherCharactersGlyph) {
  if (!machine_has_font_for(U'\U0001F600')) GTEST_SKIP() << "no emoji font installed";
  // Emoji met first once took the private-use codes from U+E000 on.
  const std::vector<GlyphKey> emoji = keys_of("\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8E\x89");
  ASSERT_EQ(emoji.size(), 3u);
  for (const char* pua : {"\xEE\x80\x80", "\xEE\x80\x82", "\xEF\xA3\xBF"}) {
    const std::vector<GlyphKey> own = keys_of(pua);
    ASSERT_EQ(own.size(), 1u);
    for (const GlyphKey& e : emoji) EXPECT_FALSE(own[0] == e) << "a private-use character has its own key";
    const char32_t c = static_cast<char32_t>(((pua[0] & 0x0F) << 12) | ((pua[1] & 0x3F) << 6) | (pua[2] & 0x3F));
    if (own[0].face != NO_FACE) {
      EXPECT_TRUE(face_has_character(own[0].face, c)) << "drawn by a face that has it";
    }
  }
}

TEST(ShapedGlyphs, ACharacterNoFontDrawsIsABoxAndTakesNoPlaceInTheAtlas) {
  // A private-use character of plane 16 and an unassigned one: no installed font has them.
  for (const char* text : {"\xF4\x8F\xBF\xBD", "\xF3\xB0\x80\x80"}) {
    const LaidOutText laid = lay_out_uncached(text, TextStyle{});
    ASSERT_EQ(laid.glyphs.size(), 1u);
    EXPECT_EQ(laid.glyphs[0].key.face, NO_FACE);
    EXPECT_GT(laid.glyphs[0].box_width, 0.0f);
  }
}

// Bakes until an atlas holds `key` (noting it in that atlas's context each time); null if none
// ever does.
ImFontAtlas* bake_until_it_holds(const GlyphKey& key) {
  for (int round = 0; round < 20; ++round) {
    ImFontAtlas* atlas = wait_for_rebuilt_atlas();
    if (atlas == nullptr) return nullptr;
    bool holds = false;
    {
      const AtlasContext context(atlas);
      holds = atlas_glyph(key) != nullptr;
    }
    if (holds) return atlas;
    IM_DELETE(atlas);
  }
  return nullptr;
}

// A screen's worth of glyphs after a file with more distinct ones than the atlas holds: the new
// ones get places, those seen longest ago give theirs up.
TEST(ShapedGlyphs, PlacesOfTheLongestUnseenGlyphsGoToNewOnes) {
  const FaceId face = primary_face(FontFamily::Regular);
  if (face == NO_FACE) GTEST_SKIP() << "the DejaVu fonts are not installed";
  const auto key = [&](std::uint32_t glyph) { return GlyphKey{face, 56, glyph}; };
  const std::uint32_t file_glyphs = MAX_SHAPED_GLYPHS + 1000;  // DejaVu Sans has over 5,000
  ImFontAtlas* base = bake_font_atlas({});
  {
    const AtlasContext context(base);
    // The file's glyphs, a few hundred a frame.
    for (std::uint32_t g = 1; g <= file_glyphs; ++g) {
      atlas_glyph(key(g));
      if (g % 500 == 0) {
        if (ImFontAtlas* done = take_rebuilt_font_atlas({})) IM_DELETE(done);
      }
    }
  }
  ImFontAtlas* full = bake_until_it_holds(key(file_glyphs));
  ASSERT_NE(full, nullptr) << "the newest glyphs are in";
  IM_DELETE(full);
  {
    const AtlasContext context(base);
    atlas_glyph(key(file_glyphs + 1));  // one never met before
  }
  ImFontAtlas* later = bake_until_it_holds(key(file_glyphs + 1));
  ASSERT_NE(later, nullptr) << "a new glyph still gets a place";
  {
    const AtlasContext context(later);
    EXPECT_EQ(atlas_glyph(key(1)), nullptr) << "the longest unseen gave its place up";
  }
  IM_DELETE(later);
  IM_DELETE(base);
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

// The toolkit's current context is one per thread: the bake's thread has none, so the blocks it
// allocates are counted in no context, and the UI thread's stays as it was.
TEST(FontBake, ABakeOnItsOwnThreadTouchesNoContextOfTheUiThread) {
  ImFontAtlas* base = bake_font_atlas({});
  ImFontAtlas* rebuilt = nullptr;
  {
    const AtlasContext context(base);
    ImGuiContext* seen = context.context;
    std::thread([&] { seen = ImGui::GetCurrentContext(); }).join();
    EXPECT_EQ(seen, nullptr) << "another thread has no current context";
    drop_font_baking();  // whatever was met before, the next frame bakes
    const int allocations = ImGui::GetIO().MetricsActiveAllocations;
    for (char32_t c = 0x6000; c < 0x6000 + 200; ++c) note_shown_char(c);
    rebuilt = wait_for_rebuilt_atlas();
    EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, allocations) << "the bake allocated in the UI thread's context";
  }
  ASSERT_NE(rebuilt, nullptr);
  IM_DELETE(rebuilt);
  IM_DELETE(base);
}

// A child window's context made, drawn with, and destroyed on the UI thread, as a child window
// opens and closes, over the shared atlas.
void open_and_close_child_window(ImFontAtlas* atlas, ImGuiContext* main_context) {
  ImGuiContext* child = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(child);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 300);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  ImGui::NewFrame();
  ImGui::Begin("child");
  ImGui::TextUnformatted("Settings");
  ImGui::End();
  ImGui::Render();
  ImGui::SetCurrentContext(main_context);
  ImGui::DestroyContext(child);
}

// Child windows open and close while an atlas bakes (under ThreadSanitizer this is where a bake
// once wrote into the contexts being switched and destroyed): the bake still hands over a whole
// atlas.
TEST(FontBake, ChildWindowsOpeningAndClosingDuringABakeLeaveItWhole) {
  if (!machine_has_font_for(U'\u4E00')) GTEST_SKIP() << "no CJK font installed";
  constexpr char32_t FIRST = 0x4E00, COUNT = 1000;
  ImFontAtlas* base = bake_font_atlas({});
  ImFontAtlas* rebuilt = nullptr;
  int children = 0;
  {
    const AtlasContext context(base);
    drop_font_baking();  // whatever was met before, the next frame bakes
    for (char32_t c = FIRST; c < FIRST + COUNT; ++c) note_shown_char(c);
    EXPECT_EQ(take_rebuilt_font_atlas({}), nullptr) << "the bake runs on a thread of its own";
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    do {
      open_and_close_child_window(base, context.context);
      ++children;
      rebuilt = take_rebuilt_font_atlas({});
    } while (rebuilt == nullptr && std::chrono::steady_clock::now() < give_up);
    EXPECT_EQ(ImGui::GetCurrentContext(), context.context);
  }
  ASSERT_NE(rebuilt, nullptr) << "the bake ended after " << children << " child windows";
  {
    const AtlasContext context(rebuilt);
    EXPECT_TRUE(has_glyph(baked_regular_font(14), FIRST));
    EXPECT_TRUE(has_glyph(baked_regular_font(14), FIRST + COUNT - 1));
    EXPECT_TRUE(has_glyph(baked_mono_font(13), FIRST + COUNT - 1));
  }
  IM_DELETE(rebuilt);
  IM_DELETE(base);
}

}  // namespace
}  // namespace quarvex
