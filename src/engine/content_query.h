// ContentQuery: a compiled content test (literal text, line regular expression or HEX bytes), the
// per-character lower-case folding and the word-character test shared by the content matchers.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/hex_search.h"
#include "engine/regex_literal.h"
#include "platform/result.h"
#include "engine/search_options.h"

namespace quarvex {

inline constexpr std::size_t MAX_CONTENT_PATTERN_CHARS = 4096;
inline constexpr const char* CONTENT_REGEX_DIALECT = "PCRE2";

// The failure text of a test that the cancel flag stopped.
inline constexpr const char* REGEX_CANCELLED = "cancelled";

// A compiled Unicode regular expression (not multi-line, dot not matching a line feed). Copies
// share the compiled code; matching may run on any number of threads at once.
class LineRegex {
 public:
  struct Code;

  // PCRE2's error text when the pattern does not compile.
  static Result<LineRegex> compile(std::string_view pattern, bool case_sensitive);

  // Whether the expression matches anywhere in `text`, which must be valid UTF-8. Every match
  // attempt runs under PCRE2's own default match limit, so the answer is the library's for that
  // text alone. A failure means "could not tell": PCRE2's message (the match limit, for one),
  // REGEX_CANCELLED when `cancel` went up during the test, or why the helper process that makes
  // the long calls of a watched test could not start or ended with the call.
  Result<bool> is_match(std::string_view text, const std::atomic<bool>* cancel = nullptr) const;

  // The first match starting at or after byte `start` of valid UTF-8 `text` (lookbehinds still see
  // the text before `start`), as (begin, end) byte offsets; none when there is no match.
  Result<std::optional<std::pair<std::size_t, std::size_t>>> find_at(std::string_view text,
                                                                    std::size_t start,
                                                                    const std::atomic<bool>* cancel = nullptr) const;

  // A search from byte `start` of whole lines (valid UTF-8, each ending in a line feed) for the
  // first that may match, for an expression that matches within a line: the lines it passes
  // over before `at` have no match.
  struct LineScan {
    enum class Stop {
      Candidate,  // the line holding `at` may match
      End,        // no line matches (`at` is the text's size)
      Passed,     // no line before `at` (a line's start) matches; the search goes on from there
      Unknown,    // the scan cannot tell: test every line from `at` alone
    };
    Stop stop;
    std::size_t at;
  };
  Result<LineScan> scan_lines(std::string_view lines, std::size_t start, const std::atomic<bool>* cancel) const;

  // A literal that every match holds, when one is known: a line without it cannot match.
  const RequiredLiteral* required_literal() const;

  // Whether a search from a line's start in a block of lines finds a match in that line exactly
  // when the line alone has one (or else a false candidate in it that a test of the line rejects).
  bool matches_within_a_line() const;

 private:
  std::shared_ptr<const Code> code_;
};

// The compiled content test; immutable once built. The matchers choose their path by what is
// present: `hex` first, then `line_regex`, else the literal.
struct ContentQuery {
  std::string pattern;
  std::string stashed_pattern;
  bool enabled = true;
  bool case_sensitive = false;
  bool whole_words = false;
  bool skip_binary = false;
  ContentMode mode = ContentMode::Text;
  TextEncoding encoding = TextEncoding::Auto;
  std::vector<char32_t> literal_chars;     // Text: folded unless case-sensitive; 1 to 4096
  std::vector<std::size_t> kmp_failure;    // Text: one entry per literal character
  std::optional<LineRegex> line_regex;     // RegEx only
  std::optional<HexPattern> hex;           // HEX only
};

// Absent: content search is off. A failure is the user-facing message.
Result<std::optional<ContentQuery>> compile_content_query(const ContentOptions& options);

// "Invalid content regular expression: {}" around PCRE2's own error text.
std::string content_regex_error(std::string_view library_message);

// Underscore, ASCII letters and digits, the Alphabetic property and the categories Nd, Nl, No.
bool is_word_char(char32_t c);

namespace content_detail {
std::size_t fold_lower_char_slow(char32_t c, char32_t* out);
extern const bool ASCII_WORD[128];
}  // namespace content_detail

// The lower-case mapping of one character taken alone (no language or context rules): writes one
// to three characters to `out` and answers how many.
inline std::size_t fold_lower_char(char32_t c, char32_t* out) {
  if (c < 0xC0) {
    out[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return 1;
  }
  return content_detail::fold_lower_char_slow(c, out);
}

inline bool is_word_char_fast(char32_t c) {
  return c < 0x80 ? content_detail::ASCII_WORD[c] : is_word_char(c);
}

}  // namespace quarvex
