// Text laid out for drawing: the bidirectional order of runs and the paragraph's direction from
// its first strong character, clusters on the preview's grid taking their characters' cells,
// the pointer's place and a selection's spans mapped back to the logical bytes, and control
// characters shown as their pictures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/unicode_text.h"
#include "gui/frame/text_layout.h"

namespace quarvex {
namespace {

bool fonts_installed() { return primary_face(FontFamily::Regular) != NO_FACE; }

// The logical byte each cluster starts at, left to right on screen.
std::vector<std::uint32_t> screen_order(const LaidOutText& laid) {
  std::vector<std::uint32_t> order;
  for (const LaidOutCluster& c : laid.clusters) order.push_back(c.begin);
  return order;
}

TEST(TextLayout, RunsStandInTheBidirectionalOrderOfTheirParagraph) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  struct Case {
    const char* text;
    bool rtl_paragraph;
    std::vector<std::uint32_t> order;
    const char* why;
  };
  const Case cases[] = {
      {"abc", false, {0, 1, 2}, "Latin alone"},
      // ע ב ר י ת at bytes 0, 2, 4, 6, 8, then ".txt".
      {"\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA.txt", true, {11, 12, 13, 10, 8, 6, 4, 2, 0},
       "a Hebrew name: right to left, its Latin extension a left-to-right run on its left"},
      {"ab \xD7\xA2\xD7\x91 c", false, {0, 1, 2, 5, 3, 7, 8}, "a Hebrew word inside a Latin line"},
      {"\xD7\xA2 12", true, {3, 4, 2, 0}, "digits keep their order inside right-to-left text"},
      {"12 \xD7\xA2", true, {3, 2, 0, 1}, "a leading number does not set the direction; the first letter does"},
  };
  for (const Case& c : cases) {
    const LaidOutText laid = lay_out_uncached(c.text, TextStyle{});
    EXPECT_EQ(laid.rtl_paragraph, c.rtl_paragraph) << c.why;
    EXPECT_EQ(screen_order(laid), c.order) << c.why;
    float x = 0;
    for (const LaidOutCluster& cluster : laid.clusters) {
      EXPECT_GE(cluster.left, x - 0.01f) << c.why << ": clusters do not overlap";
      x = cluster.right;
    }
  }
}

TEST(TextLayout, OnTheGridAClusterTakesItsCharactersCells) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  TextStyle grid;
  grid.family = FontFamily::Mono;
  grid.size = 13;
  grid.cell = 8;
  grid.cells_of = [](char32_t c) { return c == U'\t' ? 4 : char_cell_width(c); };
  struct Case {
    const char* text;
    std::vector<std::pair<std::uint32_t, float>> starts;  // cluster's first byte, its left cell
    float cells;
    const char* why;
  };
  const Case cases[] = {
      {"a\xE6\x97\xA5" "b", {{0, 0}, {1, 1}, {4, 3}}, 4, "a wide character takes two cells"},
      {"e\xCC\x81x", {{0, 0}, {3, 1}}, 2, "a combining mark stays in its base's cell"},
      {"a\tb", {{0, 0}, {1, 1}, {2, 5}}, 6, "a tab takes four cells"},
      {"\xD7\xA2\xD7\x91 x", {{5, 0}, {4, 1}, {2, 2}, {0, 3}}, 4, "right-to-left on the grid"},
  };
  for (const Case& c : cases) {
    const LaidOutText laid = lay_out_uncached(c.text, grid);
    std::vector<std::pair<std::uint32_t, float>> starts;
    for (const LaidOutCluster& cluster : laid.clusters) starts.emplace_back(cluster.begin, cluster.left / grid.cell);
    EXPECT_EQ(starts, c.starts) << c.why;
    EXPECT_FLOAT_EQ(laid.width, c.cells * grid.cell) << c.why;
  }
  // A conjunct of Devanagari (KA, VIRAMA, SSA) is one cluster whatever its glyphs.
  const LaidOutText conjunct = lay_out_uncached("\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", grid);
  ASSERT_FALSE(conjunct.clusters.empty());
  EXPECT_EQ(conjunct.clusters.front().begin, 0u);
  EXPECT_EQ(conjunct.clusters.back().end, 9u);
}

TEST(TextLayout, ThePointerAndTheSelectionMapToLogicalBytes) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  // "ab עב": the Hebrew word stands reversed at the right end.
  const std::string text = "ab \xD7\xA2\xD7\x91";
  const LaidOutText laid = lay_out_uncached(text, TextStyle{});
  ASSERT_EQ(laid.clusters.size(), 5u);
  const LaidOutCluster& ayin = laid.clusters[4];  // bytes 3..5, the rightmost
  ASSERT_EQ(ayin.begin, 3u);
  EXPECT_EQ(byte_at_x(laid, ayin.right - 1, text.size()), 3u) << "its right half: before it, logically";
  EXPECT_EQ(byte_at_x(laid, ayin.left + 1, text.size()), 5u) << "its left half: after it";
  EXPECT_EQ(byte_at_x(laid, -5, text.size()), 0u);
  EXPECT_EQ(byte_at_x(laid, laid.width + 5, text.size()), text.size());
  // The logical bytes "b עב"... selecting "b ע" covers b, the space and the rightmost letter only.
  const auto spans = spans_of_bytes(laid, 1, 5);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FLOAT_EQ(spans[0].first, laid.clusters[1].left);
  EXPECT_FLOAT_EQ(spans[0].second, laid.clusters[2].right);
  EXPECT_FLOAT_EQ(spans[1].first, ayin.left);
  EXPECT_FLOAT_EQ(spans[1].second, ayin.right);
}

TEST(TextLayout, ControlCharactersShowAsTheirPictures) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  const LaidOutText with_control = lay_out_uncached("a\x01" "b\n", TextStyle{});
  const LaidOutText with_pictures = lay_out_uncached("a\xE2\x90\x81" "b\xE2\x90\x8A", TextStyle{});
  ASSERT_EQ(with_control.glyphs.size(), with_pictures.glyphs.size());
  for (std::size_t i = 0; i < with_control.glyphs.size(); ++i) {
    EXPECT_TRUE(with_control.glyphs[i].key == with_pictures.glyphs[i].key) << "glyph " << i;
  }
  EXPECT_EQ(with_control.clusters[1].begin, 1u);
  EXPECT_EQ(with_control.clusters[1].end, 2u) << "the picture stands for the control's one byte";
}

}  // namespace
}  // namespace quarvex
