// The text view's selection without a window: where a pointer column lands in a line of mixed
// widths, what a double-click takes, and the exact text a copy of the selection puts out.
#include <gtest/gtest.h>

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
