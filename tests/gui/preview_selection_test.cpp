// The text view's selection without a window: where a pointer column lands in a line of mixed
// widths, what a double-click takes (the word of the character under the pointer, in either
// direction), and the exact text a copy of the selection puts out.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "gui/frame/font_faces.h"
#include "gui/preview/text_selection.h"

namespace quarvex {
namespace {

PreviewDocument document_of(std::initializer_list<const char*> texts) {
  PreviewDocument document;
  std::uint64_t number = 1;
  for (const char* text : texts) document.lines.push_back(PreviewLine{text, {}, number++});
  return document;
}

PreviewSelection from_to(std::uint64_t l1, std::size_t b1, std::uint64_t l2, std::size_t b2) {
  return PreviewSelection{{l1, b1}, {l2, b2}, false};
}

TEST(PreviewSelection, PointerColumnsLandOnCharacterBoundaries) {
  // "a日b": a one cell, 日 two cells (3 bytes), b one cell; "e" + combining acute; TAB four cells.
  struct Case {
    const char* text;
    float column;
    std::size_t byte;
    const char* why;
  };
  const Case cases[] = {
      {"abc", -3.0f, 0, "left of the text"},
      {"abc", 0.4f, 0, "left half of the first character"},
      {"abc", 0.6f, 1, "right half of the first character"},
      {"abc", 9.0f, 3, "past the end"},
      {"a\xE6\x97\xA5" "b", 1.9f, 1, "left half of a wide character"},
      {"a\xE6\x97\xA5" "b", 2.1f, 4, "right half of a wide character"},
      {"a\xE6\x97\xA5" "b", 3.6f, 5, "after the wide character, right half of b"},
      {"e\xCC\x81x", 0.7f, 3, "a mark stays with its base"},
      {"\tx", 1.9f, 0, "left half of a tab"},
      {"\tx", 2.1f, 1, "right half of a tab"},
      {"\xD7\xA9\xD7\x9C", 1.2f, 2, "Hebrew in logical order, two-byte characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(byte_at_column(c.text, c.column), c.byte) << c.why;
}

TEST(PreviewSelection, DoubleClickTakesTheRunUnderThePointer) {
  struct Case {
    const char* text;
    std::size_t byte;
    std::pair<std::size_t, std::size_t> run;
    const char* why;
  };
  const Case cases[] = {
      {"alpha needle_2 beta", 8, {6, 14}, "a word with digits and an underscore"},
      {"alpha needle beta", 6, {6, 12}, "at the word's first character"},
      {"alpha   beta", 6, {5, 8}, "the spaces between words"},
      {"x == y", 2, {2, 4}, "punctuation is a run of its own"},
      {"end", 3, {0, 3}, "at the line's end: the last run"},
      {"caf\x65\xCC\x81 bar", 2, {0, 6}, "a combining mark stays in its word"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", 3, {0, 6}, "ideographs are letters"},
      {"", 0, {0, 0}, "an empty line"},
  };
  for (const Case& c : cases) EXPECT_EQ(word_around(c.text, c.byte), c.run) << c.why;
}

// The preview's grid without the toolkit's font: monospace 13 pixels, 8-pixel cells.
TextStyle grid_style() {
  TextStyle style;
  style.family = FontFamily::Mono;
  style.size = 13;
  style.cell = 8;
  style.cells_of = preview_char_cells;
  return style;
}

// A double-click anywhere over a character takes that character's word, also over the half of
// its last letter that lies towards the next word (the right half left to right, the left half
// right to left), where the nearest caret place is already past the word.
TEST(PreviewSelection, DoubleClickTakesTheWordOfTheCharacterUnderThePointer) {
  if (primary_face(FontFamily::Mono) == NO_FACE) GTEST_SKIP() << "the DejaVu fonts are not installed";
  struct Case {
    const char* text;
    std::uint32_t cluster;  // the logical byte of the cluster under the pointer
    float at;               // where across it, 0 its left edge, 1 its right edge
    std::pair<std::size_t, std::size_t> word;
    const char* why;
  };
  // ש ל ו ם at bytes 0, 2, 4, 6, a space at 8, ע ו ל ם at 9, 11, 13, 15.
  const char* hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  const char* mixed = "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D def";
  const Case cases[] = {
      {"abc abc", 2, 0.75f, {0, 3}, "right half of the first word's last letter"},
      {"abc abc", 2, 0.25f, {0, 3}, "left half of it"},
      {"abc abc", 3, 0.75f, {3, 4}, "right half of the space: the space"},
      {"abc abc", 6, 0.9f, {4, 7}, "right half of the line's last letter"},
      {"abc abc", 0, 0.1f, {0, 3}, "left half of the first letter"},
      {"caf\x65\xCC\x81 bar", 3, 0.8f, {0, 6}, "a letter with its combining mark"},
      {"\xE6\x97\xA5\xE6\x9C\xAC x", 3, 0.9f, {0, 6}, "right half of a wide character"},
      {hebrew, 6, 0.1f, {0, 8}, "Hebrew: left half of the word's last letter, towards the next word"},
      {hebrew, 6, 0.9f, {0, 8}, "Hebrew: right half of it"},
      {hebrew, 15, 0.1f, {9, 17}, "Hebrew: the line's last letter, at its left end"},
      {hebrew, 8, 0.5f, {8, 9}, "Hebrew: the space between the words"},
      {mixed, 10, 0.1f, {4, 12}, "a Hebrew word in a Latin line: left half of its last letter"},
      {mixed, 4, 0.9f, {4, 12}, "right half of its first letter"},
      {mixed, 3, 0.9f, {3, 4}, "the space before it"},
  };
  for (const Case& c : cases) {
    const LaidOutText laid = lay_out_uncached(c.text, grid_style());
    const auto cluster = std::find_if(laid.clusters.begin(), laid.clusters.end(),
                                      [&](const LaidOutCluster& k) { return k.begin == c.cluster; });
    ASSERT_NE(cluster, laid.clusters.end()) << c.why;
    const float left = 30;  // the line's first cell on screen
    const LaidOutLine line{{LineChunk{0, std::string_view(c.text).size(), left, &laid}}, left + laid.width};
    const float x = left + cluster->left + (cluster->right - cluster->left) * c.at;
    EXPECT_EQ(word_around(c.text, cluster_start_at_line_x(line, x)), c.word) << c.why;
  }
}

// Beside a line's ends and across the pieces of a long line, the cluster is the nearest on screen.
TEST(PreviewSelection, TheCharacterUnderThePointerBesideTheLineAndAcrossItsPieces) {
  if (primary_face(FontFamily::Mono) == NO_FACE) GTEST_SKIP() << "the DejaVu fonts are not installed";
  const std::string text = "one two three";
  const LaidOutText first = lay_out_uncached(std::string_view(text).substr(0, 8), grid_style());
  const LaidOutText second = lay_out_uncached(std::string_view(text).substr(8), grid_style());
  const LaidOutLine line{{LineChunk{0, 8, 0, &first}, LineChunk{8, text.size(), first.width, &second}},
                         first.width + second.width};
  const float cell = 8;
  struct Case {
    float x;
    std::size_t byte;
    const char* why;
  };
  const Case cases[] = {
      {-20, 0, "left of the line: its first character"},
      {cell * 6.8f, 6, "right half of the first piece's last letter"},
      {cell * 9.9f, 9, "inside the second piece, by its own bytes"},
      {cell * 12.7f, 12, "right half of the line's last letter"},
      {cell * 40, 12, "right of the line: its last character"},
  };
  for (const Case& c : cases) EXPECT_EQ(cluster_start_at_line_x(line, c.x), c.byte) << c.why;
  EXPECT_EQ(cluster_start_at_line_x(LaidOutLine{}, 5), 0u) << "an empty line";
}

TEST(PreviewSelection, EachLineShowsItsPartOfTheSelection) {
  const PreviewSelection backwards = from_to(3, 2, 1, 4);  // dragged upwards
  EXPECT_EQ(selection_part_of_line(backwards, 0, 10), std::nullopt);
  EXPECT_EQ(selection_part_of_line(backwards, 1, 10), (LineSelectionPart{4, 10, true}));
  EXPECT_EQ(selection_part_of_line(backwards, 2, 10), (LineSelectionPart{0, 10, true}));
  EXPECT_EQ(selection_part_of_line(backwards, 3, 10), (LineSelectionPart{0, 2, false}));
  EXPECT_EQ(selection_part_of_line(backwards, 4, 10), std::nullopt);
  EXPECT_EQ(selection_part_of_line(from_to(2, 5, 2, 5), 2, 10), std::nullopt) << "a click selects nothing";
  EXPECT_EQ(selection_part_of_line(from_to(2, 10, 3, 0), 2, 10), (LineSelectionPart{10, 10, true}))
      << "only the line break";
}

TEST(PreviewSelection, CopiedTextIsExactlyTheSelectedDecodedText) {
  PreviewDocument document = document_of({"first line", "second \xE6\x97\xA5 line", "", "fourth", "fifth"});
  document.matching_lines = {1, 3};
  struct Case {
    PreviewSelection selection;
    bool matching_lines_only;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {from_to(0, 6, 0, 10), false, "line", "inside one line"},
      {from_to(0, 6, 1, 6), false, "line\r\nsecond", "across two lines, CR LF between"},
      {from_to(1, 10, 0, 6), false, "line\r\nsecond \xE6\x97\xA5", "dragged upwards, ends on a wide character"},
      {from_to(1, 0, 3, 3), false, "second \xE6\x97\xA5 line\r\n\r\nfou", "an empty line in between"},
      {from_to(0, 10, 1, 0), false, "\r\n", "only a line break"},
      {from_to(1, 7, 3, 6), true, "\xE6\x97\xA5 line\r\nfourth", "matching lines only: the shown lines alone"},
      {from_to(2, 2, 2, 2), false, "", "nothing selected"},
  };
  for (const Case& c : cases) EXPECT_EQ(selected_text(document, c.matching_lines_only, c.selection), c.text) << c.why;
}

}  // namespace
}  // namespace quarvex
