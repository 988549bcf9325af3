// ContentQuery: a compiled content test (literal text, line regular expression or HEX bytes), the
// per-character lower-case folding and the word-character test shared by the content matchers.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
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

// The matching work that expression tests may still do, counted in the engine's own match-limit
// units (never in time, so the same bytes get the same answer on any machine, at any load).
// It starts at a fixed allowance and grows with every byte tested, so one line, and all the
// lines of one file that share it, may do work linear in the text with a fixed headroom; a
// test that would go past it ends in the engine's match-limit error; work done beyond it stays
// owed, so a file whose lines used it up fails at the next. What a line is charged depends on
// that line alone, never on the lines tested with it. How attempts are charged is told
// in content_query.cpp.
struct RegexWork {
  static constexpr std::int64_t BASE_UNITS = std::int64_t{1} << 30;
  static constexpr std::int64_t UNITS_PER_BYTE = 512;
  // Charged for every position of a text where a test may start an attempt, made or not.
  static constexpr std::int64_t UNITS_PER_POSITION = 32;

  std::int64_t units = BASE_UNITS;
  void allow(std::size_t bytes) { units += UNITS_PER_BYTE * static_cast<std::int64_t>(bytes); }
  void charge_positions(std::size_t positions) {
    units -= UNITS_PER_POSITION * static_cast<std::int64_t>(positions);
  }
};

// How far one expression test may go: the shared work allowance (none: the test's own, for its
// text alone) and the flag that stops it between match attempts.
struct RegexBounds {
  RegexWork* work = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

// The failure text of a test that the cancel flag stopped.
inline constexpr const char* REGEX_CANCELLED = "cancelled";

// A compiled Unicode regular expression (not multi-line, dot not matching a line feed). Copies
// share the compiled code; matching may run on any number of threads at once.
class LineRegex {
 public:
  struct Code;

  // The engine's error text when the pattern does not compile.
  static Result<LineRegex> compile(std::string_view pattern, bool case_sensitive);

  // Whether the expression matches anywhere in `text`, which must be valid UTF-8. A failure
  // (the match limit, for one, or REGEX_CANCELLED) is the engine's message and means "could not
  // tell".
  Result<bool> is_match(std::string_view text, RegexBounds bounds = {}) const;

  // The first match starting at or after byte `start` of valid UTF-8 `text` (lookbehinds still see
  // the text before `start`), as (begin, end) byte offsets; none when there is no match.
  Result<std::optional<std::pair<std::size_t, std::size_t>>> find_at(std::string_view text,
                                                                    std::size_t start,
                                                                    RegexBounds bounds = {}) const;

  // A search from byte `start` of whole lines (valid UTF-8, each ending in a line feed) for the
  // first that may match, for an expression that matches within a line. It charges nothing, and
  // stops where a line needs a test of its own: where an attempt needs more work than a test
  // lets it do for no more than the charge of its positions, or at a line that a test counts
  // item by item (`reach`, from the scan before over the same lines, saves looking for it
  // again). The lines it passes over before `at` have no match, and their own tests would charge
  // their positions only.
  struct LineScan {
    enum class Stop {
      Candidate,  // the line holding `at` may match
      OwnTest,    // the line holding `at` is to be tested alone
      End,        // no line matches (`at` is the text's size)
      Unknown,    // the scan cannot tell: test every line from `at` alone
    };
    Stop stop;
    std::size_t at;
    std::size_t reach;  // where the lines a scan may cover end: hand it to the next scan
  };
  Result<LineScan> scan_lines(std::string_view lines, std::size_t start, std::size_t reach,
                              const std::atomic<bool>* cancel) const;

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

// "Invalid content regular expression: {}" around the engine's own error text.
std::string content_regex_error(std::string_view engine_message);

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
