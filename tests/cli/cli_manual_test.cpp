// The console program's manual as groff sets it, for a terminal at several widths and as the PDF
// guide: what it says about piped paths, and no word, option name or variable split by a hyphen
// that the source does not hold. And its option entries against the parser's table.
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

const std::string MANUAL = QUARVEX_SOURCE_DIR "/docs/quarvex-cli.1";

// What `command` writes to standard output; empty when it cannot run.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

bool have_program(const char* name) {
  return !output_of(std::string("command -v ") + name + " 2>/dev/null").empty();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// The manual's source with the escapes that stand for characters undone, so that a word as
// set can be looked for in it.
std::string source_words() {
  std::string text = test_support::read_file(MANUAL);
  replace_all(text, "\\-", "-");
  replace_all(text, "\\%", "");
  replace_all(text, "\\&", "");
  replace_all(text, "\\e", "\\");
  return text;
}

// The words split over a line end by a hyphen, joined again with the hyphen kept.
std::vector<std::string> words_split_at_line_ends(std::string text) {
  replace_all(text, "\xE2\x80\x90", "-");  // U+2010 HYPHEN
  replace_all(text, "\xE2\x88\x92", "-");  // U+2212 MINUS SIGN
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto is_punctuation = [](char c) { return std::string_view("()[],.;:\"'").find(c) != std::string_view::npos; };
  std::vector<std::string> split;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() < 2 || line.back() != '-' || line[line.size() - 2] == ' ' || line[line.size() - 2] == '-') continue;
    std::string word = line.substr(line.find_last_of(' ') == std::string::npos ? 0 : line.find_last_of(' ') + 1);
    std::size_t next = i + 1;
    while (next < lines.size() && lines[next].find_first_not_of(' ') == std::string::npos) ++next;
    if (next == lines.size()) continue;
    std::istringstream rest(lines[next]);
    std::string head;
    rest >> head;
    word += head;
    while (!word.empty() && is_punctuation(word.front())) word.erase(0, 1);
    while (!word.empty() && is_punctuation(word.back())) word.pop_back();
    split.push_back(word);
  }
  return split;
}

void expect_set_text_sound(const std::string& set, const std::string& source, const std::string& how) {
  SCOPED_TRACE(how);
  ASSERT_FALSE(set.empty()) << "nothing was set";
  std::string flowing = set;
  replace_all(flowing, "\n", " ");
  while (flowing.find("  ") != std::string::npos) replace_all(flowing, "  ", " ");
  EXPECT_NE(flowing.find("U+FFFD"), std::string::npos) << "piped paths carry U+FFFD for invalid UTF-8";
  EXPECT_EQ(flowing.find("byte for byte"), std::string::npos);
  for (const std::string& word : words_split_at_line_ends(set)) {
    EXPECT_NE(source.find(word), std::string::npos) << "hyphenated at a line end: " << word;
  }
}

TEST(Manual, TerminalPagesAtSeveralWidthsSplitNoWord) {
  if (!have_program("groff")) GTEST_SKIP() << "groff is not installed";
  const std::string source = source_words();
  for (const char* width : {"60n", "65n", "78n", "100n"}) {
    const std::string set =
        output_of(std::string("groff -man -Tascii -P-c -P-b -P-u -rLL=") + width + " '" + MANUAL + "' 2>/dev/null");
    expect_set_text_sound(set, source, std::string("terminal, line length ") + width);
  }
}

TEST(Manual, PdfGuideSplitsNoWord) {
  if (!have_program("groff") || !have_program("pdftotext")) GTEST_SKIP() << "groff or pdftotext is not installed";
  test_support::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string pdf = dir.path() + "/guide.pdf";
  output_of("groff -man -Tpdf '" + MANUAL + "' > '" + pdf + "' 2>/dev/null");
  // The layout keeps each line as set, with the hyphens groff put at line ends.
  expect_set_text_sound(output_of("pdftotext -layout '" + pdf + "' - 2>/dev/null"), source_words(), "PDF guide");
}

// The option names of the manual's entries: the tags of .TP and .TQ (the line after either), where
// each word that starts with a hyphen and a letter names an option.
std::set<std::string> manual_option_names() {
  std::set<std::string> names;
  std::istringstream in(source_words());
  bool tag_next = false;
  for (std::string line; std::getline(in, line);) {
    const bool is_tag = tag_next;
    tag_next = line == ".TP" || line == ".TQ";
    if (!is_tag) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      word.erase(0, word.find_first_not_of('"'));
      std::size_t end = 0;
      while (end < word.size() && word[end] == '-') ++end;
      if (end == 0 || end > 2 || end == word.size() || !std::isalpha(static_cast<unsigned char>(word[end]))) continue;
      while (end < word.size() && (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '-')) ++end;
      names.insert(word.substr(0, end));
    }
  }
  return names;
}

// The manual and the option table are kept apart, as the help text is: an option added to one must
// reach the other, and an option removed must leave both.
TEST(Manual, EntriesNameEveryOptionAndNoOther) {
  const std::vector<std::string_view> names = cli_option_names();
  const std::set<std::string> table(names.begin(), names.end());
  const std::set<std::string> manual = manual_option_names();
  std::vector<std::string> missing, unknown;
  std::set_difference(table.begin(), table.end(), manual.begin(), manual.end(), std::back_inserter(missing));
  std::set_difference(manual.begin(), manual.end(), table.begin(), table.end(), std::back_inserter(unknown));
  EXPECT_EQ(missing, std::vector<std::string>{}) << "options the manual has no entry for";
  EXPECT_EQ(unknown, std::vector<std::string>{}) << "entries for options the parser does not know";
}

}  // namespace
}  // namespace quarvex
