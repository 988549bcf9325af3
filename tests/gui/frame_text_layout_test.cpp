// Text laid out for drawing: the bidirectional order of runs and the paragraph's direction from
// its first strong character, the face and script runs it is shaped in (sequences kept in one
// face, every character in one run), clusters on the preview's grid taking the cells they need
// (a word of joined letters as shaped), a long line's pieces cut between whole characters, the
// pointer's place and a selection's spans mapped back to the logical bytes, control characters
// shown as their pictures, and a line cut to a width.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "engine/unicode_text.h"
#include "gui/frame/fonts.h"
#include "gui/frame/text_layout.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

bool fonts_installed() { return primary_face(FontFamily::Regular) != NO_FACE; }

// The monospace family at 13 pixels on a grid of `cell` (0: no grid), tabs four cells wide.
TextStyle grid_of(float cell) {
  TextStyle grid;
  grid.family = FontFamily::Mono;
  grid.size = 13;
  grid.cell = cell;
  grid.cells_of = [](char32_t c) { return c == U'\t' ? 4 : char_cell_width(c); };
  return grid;
}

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

TEST(TextLayout, OnTheGridAClusterTakesItsFirstCharactersCellsAtLeast) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  const TextStyle grid = grid_of(8);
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

std::string script_name(std::uint32_t tag) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) name += static_cast<char>((tag >> shift) & 0xFF);
  return name;
}

// Whether the system has a colour emoji font: 🌈 drawn in colour.
bool colour_emoji_installed() {
  const LaidOutText laid = lay_out_uncached("\xF0\x9F\x8C\x88", TextStyle{});
  return laid.glyphs.size() == 1 && draw_glyph(laid.glyphs[0].key).colour;
}

enum class FaceKind { Primary, Fallback, Colour };

FaceKind kind_of(FaceId face) {
  if (face == primary_face(FontFamily::Regular)) return FaceKind::Primary;
  // A glyph of the face drawn: in colour only from a colour font.
  const LaidOutText probe = lay_out_uncached("\xF0\x9F\x8C\x88", TextStyle{});
  if (!probe.glyphs.empty() && probe.glyphs[0].key.face == face) return FaceKind::Colour;
  return FaceKind::Fallback;
}

TEST(TextLayout, FaceRunsKeepASequenceInOneFaceAndCarryTheirScript) {
  if (!fonts_installed() || !colour_emoji_installed()) GTEST_SKIP() << "the DejaVu or colour emoji fonts are missing";
  struct Run {
    std::size_t begin, end;
    std::string script;
    FaceKind kind;
    bool operator==(const Run&) const = default;
  };
  struct Case {
    const char* text;
    std::vector<Run> runs;  // characters, logical order
    const char* why;
  };
  const Case cases[] = {
      {"abc", {{0, 3, "Latn", FaceKind::Primary}}, "Latin in the family's own face"},
      {"1 2", {{0, 3, "Zyyy", FaceKind::Primary}}, "neutral characters alone: the common script"},
      {"ab \xD7\xA9\xD7\x9C", {{0, 3, "Latn", FaceKind::Primary}, {3, 5, "Hebr", FaceKind::Primary}},
       "a Hebrew word after Latin: a run of each direction and script"},
      {"Z\xCD\x91\xCD\x92\xCD\x93\xCD\x94", {{0, 5, "Latn", FaceKind::Fallback}},
       "marks DejaVu lacks take their base to a face that has them all"},
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF",
       {{0, 7, "Deva", FaceKind::Fallback}}, "Devanagari conjuncts in one run"},
      {"a\xF0\x9F\x8C\x88" "b",
       {{0, 1, "Latn", FaceKind::Primary}, {1, 2, "Zyyy", FaceKind::Colour}, {2, 3, "Latn", FaceKind::Primary}},
       "an emoji between letters"},
      {"\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88", {{0, 4, "Zyyy", FaceKind::Colour}},
       "the rainbow flag: a white flag in emoji style (VS16), a joiner and the rainbow"},
      {"1\xEF\xB8\x8F\xE2\x83\xA3", {{0, 3, "Zyyy", FaceKind::Colour}}, "a keycap: digit, VS16, the enclosing keycap"},
      {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4"
       "\xF3\xA0\x81\xBF",
       {{0, 7, "Zyyy", FaceKind::Colour}}, "a flag of tags"},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {{0, 2, "Zyyy", FaceKind::Colour}}, "a skin tone"},
      // A mark first given a face of its own, then a character whose face draws the whole sequence:
      // the sequence moves there whole, and the mark's run goes (it was left ending before it began).
      {"\xF0\x9F\x87\xA6\xCC\x81\xE2\x80\x8D\t", {{0, 4, "Zyyy", FaceKind::Fallback}},
       "a regional indicator, an acute DejaVu draws, a joiner, a tab's picture"},
      {"\xF0\x9F\x8E\xA0\xE2\x83\x90\xE2\x83\xA0\xE2\x83\x90", {{0, 4, "Zyyy", FaceKind::Fallback}},
       "an emoji, a mark DejaVu draws, an enclosing mark only another face has"},
  };
  for (const Case& c : cases) {
    std::vector<Run> runs;
    for (const FaceRun& r : face_runs_of(c.text, FontFamily::Regular)) {
      runs.push_back(Run{r.begin, r.end, script_name(r.script), kind_of(r.face)});
    }
    EXPECT_EQ(runs, c.runs) << c.why;
    // Each byte is shaped once: the clusters tile the text.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> clusters;
    for (const LaidOutCluster& cluster : lay_out_uncached(c.text, TextStyle{}).clusters) {
      clusters.emplace_back(cluster.begin, cluster.end);
    }
    std::sort(clusters.begin(), clusters.end());
    std::uint32_t at = 0;
    for (const auto& [begin, end] : clusters) {
      EXPECT_EQ(begin, at) << c.why;
      EXPECT_LT(begin, end) << c.why;
      at = end;
    }
    EXPECT_EQ(at, std::string_view(c.text).size()) << c.why;
  }
}

TEST(TextLayout, AnEmojiSequenceIsOneColourGlyph) {
  if (!fonts_installed() || !colour_emoji_installed()) GTEST_SKIP() << "the DejaVu or colour emoji fonts are missing";
  const char* sequences[] = {
      "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",  // rainbow flag
      "1\xEF\xB8\x8F\xE2\x83\xA3",                                        // keycap 1
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",                                // thumbs up, skin tone
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",                                // flag DE
  };
  for (const char* text : sequences) {
    const LaidOutText laid = lay_out_uncached(text, TextStyle{});
    ASSERT_EQ(laid.glyphs.size(), 1u) << text;
    EXPECT_TRUE(draw_glyph(laid.glyphs[0].key).colour) << text;
    ASSERT_EQ(laid.clusters.size(), 1u) << text;
    EXPECT_EQ(laid.clusters[0].end, std::string_view(text).size()) << text;
  }
}

// The ink of a cluster's glyphs, from the text's left edge.
std::pair<float, float> ink_of(const LaidOutText& laid, const LaidOutCluster& c) {
  float left = 1e9f, right = -1e9f;
  for (const LaidOutGlyph& g : laid.glyphs) {
    if (g.byte != c.begin) continue;
    const GlyphBitmap bitmap = draw_glyph(g.key);
    if (bitmap.width == 0) continue;
    left = std::min(left, g.x + bitmap.left);
    right = std::max(right, g.x + bitmap.left + static_cast<float>(bitmap.width));
  }
  return {left, right};
}

// On the preview's grid a cluster takes the whole cells its shaped width needs: a Devanagari word
// stays together (no empty cell inside it, a half form on the letter after it), marks stay over
// their base, and no cluster reaches into its neighbours' cells by more than a quarter cell.
TEST(TextLayout, OnTheGridAClusterTakesTheCellsItsShapedWidthNeeds) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  TextStyle grid = grid_of(0);
  grid.cell = std::round(lay_out_uncached("M", grid_of(0)).width * 100) / 100;  // the preview's own cell
  const char* texts[] = {
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xAF",
      "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
      "a Z\xCC\xB5\xCC\xB6 b",
      "x Z\xCD\x91\xCD\x92\xCD\x93\xCD\x94 y",
      "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
  };
  const float reach = grid.cell * 0.25f + 1.0f;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const LaidOutText laid = lay_out_uncached(text, grid);
    EXPECT_FLOAT_EQ(laid.width / grid.cell, std::round(laid.width / grid.cell)) << "whole cells";
    float ink_end = 0;
    for (std::size_t i = 0; i < laid.clusters.size(); ++i) {
      const LaidOutCluster& c = laid.clusters[i];
      if (i > 0) {
        EXPECT_FLOAT_EQ(c.left, laid.clusters[i - 1].right) << "clusters stand side by side";
      }
      const auto [left, right] = ink_of(laid, c);
      if (left > right) continue;  // a space
      EXPECT_GE(left, c.left - reach) << "cluster at byte " << c.begin;
      EXPECT_LE(right, c.right + reach) << "cluster at byte " << c.begin;
      if (i > 0 && ink_end > 0 && text[laid.clusters[i - 1].begin] != ' ') {
        EXPECT_LT(left - ink_end, grid.cell) << "an empty cell inside a word, before byte " << c.begin;
      }
      ink_end = right;
    }
  }
  // हिन्दी: the half NA (its own cluster, ended by the virama) stays on the DA after it.
  const LaidOutText hindi = lay_out_uncached(texts[1], grid);
  ASSERT_EQ(hindi.clusters.size(), 3u);
  EXPECT_LE(ink_of(hindi, hindi.clusters[2]).first - ink_of(hindi, hindi.clusters[1]).second, 1.0f);
}

// A word of a script whose letters a font draws against each other stays closed on the grid: its
// glyphs stand as shaped (one shift for the whole word), the word takes whole cells, and what
// follows it starts on a cell of its own.
TEST(TextLayout, OnTheGridAWordOfJoinedLettersStandsAsShaped) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  TextStyle grid = grid_of(0);
  grid.cell = std::round(lay_out_uncached("M", grid_of(0)).width * 100) / 100;
  struct Case {
    const char* text;
    std::uint32_t word_end;  // the word's bytes: [0, word_end)
    const char* why;
  };
  const Case cases[] = {
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xAF x", 24,
       "a conjunct, a cluster with a vowel sign before its consonant, a letter: one headline"},
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 x", 18, "a half form between two clusters"},
      {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 x", 21, "Thai"},
      {"\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 x", 14, "Arabic: joined letters, right to left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const LaidOutText shaped = lay_out_uncached(c.text, grid_of(0));
    const LaidOutText laid = lay_out_uncached(c.text, grid);
    ASSERT_EQ(laid.glyphs.size(), shaped.glyphs.size());
    std::optional<float> shift;
    for (std::size_t i = 0; i < laid.glyphs.size(); ++i) {
      if (laid.glyphs[i].byte >= c.word_end) continue;
      if (!shift) shift = laid.glyphs[i].x - shaped.glyphs[i].x;
      EXPECT_NEAR(laid.glyphs[i].x - shaped.glyphs[i].x, *shift, 0.01f) << "glyph " << i;
    }
    float word_right = 0;
    for (const LaidOutCluster& cluster : laid.clusters) {
      if (cluster.begin < c.word_end) word_right = std::max(word_right, cluster.right);
      if (cluster.begin == c.word_end) {
        EXPECT_FLOAT_EQ(cluster.left / grid.cell, std::round(cluster.left / grid.cell)) << "the space after the word";
      }
    }
    EXPECT_FLOAT_EQ(word_right / grid.cell, std::round(word_right / grid.cell)) << "the word takes whole cells";
    EXPECT_FLOAT_EQ(laid.width / grid.cell, std::round(laid.width / grid.cell));
  }
}

// A line of one unit over and over, with no space, is cut only between units: never inside a
// grapheme cluster (a base and its marks, a flag's two letters, a Hangul syllable of jamo, an
// emoji sequence), inside a conjunct (after a virama, with a joiner or without) or between two
// letters that join.
TEST(TextLayout, ALongLineWithoutSpacesIsCutBetweenWholeCharactersOnly) {
  struct Case {
    std::string unit;
    const char* why;
  };
  const Case cases[] = {
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", "a Devanagari conjunct"},
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", "a half form asked for with a joiner"},
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "a flag: two regional indicators"},
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "a Hangul syllable of leading, vowel and trailing jamo"},
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "an emoji joined of three"},
      {"e\xCC\x81\xCC\xA3", "a letter with two marks"},
      {"\xD8\xA8\xD8\xA8\xD8\xA7", "Arabic: two letters joining on, then one that joins back only"},
  };
  constexpr std::size_t PIECE_BYTES = 16;
  for (const Case& c : cases) {
    std::string line;
    while (line.size() < 40 * PIECE_BYTES) line += c.unit;
    std::vector<LinePieceBytes> pieces = long_line_pieces_of(line, PIECE_BYTES);
    EXPECT_GT(pieces.size(), 2u) << c.why;
    // Screen order: a right-to-left run's pieces from its logical end.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    std::size_t at = 0;
    for (const LinePieceBytes& piece : pieces) {
      EXPECT_EQ(piece.begin, at) << c.why;
      EXPECT_EQ(piece.begin % c.unit.size(), 0u) << c.why << ": a cut at byte " << piece.begin;
      at = piece.end;
    }
    EXPECT_EQ(at, line.size()) << c.why;
  }
}

// A long line laid out a piece at a time draws what the whole line laid out at once draws: the
// same glyphs in the same screen order (the pieces cut where neither the bidi order nor shaping
// can change), and the pieces cover the line's bytes once.
TEST(TextLayout, ALongLineInPiecesDrawsAsTheWholeLine) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  const TextStyle grid = grid_of(7);
  const auto repeat = [](const std::string& words, std::size_t pieces = 3) {
    std::string line;
    while (line.size() < pieces * LONG_LINE_PIECE_BYTES) line += words;
    return line;
  };
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {repeat("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D "), "Hebrew: a right-to-left paragraph"},
      {repeat("word \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12 "), "Latin, Hebrew and numbers mixed"},
      {repeat("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85 "), "Arabic: joined letters"},
      {repeat("e\xCC\x81t\xCC\x88 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 "),
       "marks and Devanagari"},
      {repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 9), "CJK without spaces"},
  };
  // The glyphs that draw something (the ASCII path leaves out spaces' empty glyphs).
  std::unordered_map<GlyphKey, bool, GlyphKeyHash> inked;
  const auto keys = [&](const LaidOutText& laid, std::vector<std::uint64_t>& into) {
    for (const LaidOutGlyph& g : laid.glyphs) {
      auto [it, added] = inked.try_emplace(g.key, false);
      if (added) it->second = draw_glyph(g.key).width > 0;
      if (it->second) into.push_back(std::uint64_t{g.key.face} << 32 | g.key.glyph);
    }
  };
  for (const Case& c : cases) {
    const LaidOutText whole = lay_out_uncached(c.text, grid);
    std::vector<std::uint64_t> whole_glyphs, piece_glyphs;
    keys(whole, whole_glyphs);
    float width = 0;
    std::size_t bytes = 0;
    const auto& pieces = long_line_pieces(c.text);
    EXPECT_GT(pieces.size(), 1u) << c.why;
    for (const LinePieceBytes& piece : pieces) {
      TextStyle style = grid;
      style.direction = piece.rtl ? -1 : 1;
      const LaidOutText laid = lay_out_uncached(std::string_view(c.text).substr(piece.begin, piece.end - piece.begin), style);
      keys(laid, piece_glyphs);
      width += laid.width;
      bytes += piece.end - piece.begin;
    }
    EXPECT_EQ(piece_glyphs, whole_glyphs) << c.why;
    EXPECT_FLOAT_EQ(width, whole.width) << c.why;
    EXPECT_EQ(bytes, c.text.size()) << c.why;
  }
}

// A line cut to a width ends with "…" after whole clusters, in logical order.
TEST(TextLayout, FitTextCutsWholeClustersAndEndsWithAnEllipsis) {
  if (!fonts_installed()) GTEST_SKIP() << "the DejaVu fonts are not installed";
  test_support::HeadlessImGui ui(800, 600, test_support::HeadlessFonts::Frame);
  const TextStyle style = style_of(baked_regular_font(14), 14);
  const auto width = [&](std::string_view text) { return text_width(text, style.font, style.size); };
  struct Case {
    const char* text;
    const char* room_for;  // the width given: this text's, or "" for 1 point
    const char* shown;
    bool cut;
    const char* why;
  };
  const Case cases[] = {
      {"hello", "hello", "hello", false, "ASCII that fits stays whole"},
      {"hello world", "hello\xE2\x80\xA6", "hello\xE2\x80\xA6", true, "ASCII cut where it and the ellipsis fit"},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xE2\x80\xA6", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xE2\x80\xA6", true,
       "right to left: its logical start is kept"},
      {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "e\xCC\x81\xE2\x80\xA6", "e\xCC\x81\xE2\x80\xA6", true,
       "a mark stays with its base"},
      {"\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88\xF0\x9F\x8C\x88",
       "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88\xE2\x80\xA6",
       "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88\xE2\x80\xA6", true, "an emoji sequence is not split"},
      {"hello", "", "\xE2\x80\xA6", true, "too narrow for any character: the ellipsis alone"},
  };
  for (const Case& c : cases) {
    // The faces asked of the system first: the cached layouts would not wait for its answers.
    lay_out_uncached(c.text, style);
    lay_out_uncached(c.room_for, style);
    const float room = *c.room_for != 0 ? width(c.room_for) : 1.0f;
    const FittedText fitted = fit_text(c.text, style, room);
    EXPECT_EQ(fitted.shown, c.shown) << c.why;
    EXPECT_EQ(fitted.cut, c.cut) << c.why;
    EXPECT_FLOAT_EQ(fitted.width, width(fitted.shown)) << c.why;
  }
}

}  // namespace
}  // namespace quarvex
