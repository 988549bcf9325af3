#include "engine/content_query.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>

#include "engine/unicode_text.h"

namespace quarvex {

namespace content_detail {

const bool ASCII_WORD[128] = {
    // 0x00-0x2F: controls, space and punctuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,  // 0-9
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // @ A-O
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,  // P-Z, _
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // ` a-o
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  // p-z
};

std::size_t fold_lower_char_slow(char32_t c, char32_t* out) {
  // The one character whose unconditional lower-case mapping is longer than its simple one.
  if (c == 0x0130) {
    out[0] = 0x0069;
    out[1] = 0x0307;
    return 2;
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return 1;
}

}  // namespace content_detail

namespace {

// A test is one search of the library's own: its start-of-match optimisations, its bumpalong and
// its backtracking verbs are left as they are, and every attempt runs under the library's default
// match limit (its own counter, reset for each attempt), so a line gets the answer the library
// gives it, wherever the line stands. What the library cannot be asked is to look at the cancel
// flag during a search, so a search over a long text is made in stretches of start positions
// (the library's offset limit ends each one) with the flag read between them. Expressions whose
// attempts depend on the attempts before them in the same search (a verb that ends the search or
// skips ahead, or \G, which reads the start offset) are not split: over a long text they run in a
// form with a callout before every item, where the flag is read.
//
// The first stretch of a text covers about as many start positions as keep the scans of a MiB
// of text (an attempt may scan the rest of its text): a line of up to a KiB is one call.
constexpr std::size_t SCANNED_BYTES_PER_STRETCH = std::size_t{1} << 20;
// Later stretches double while one takes under half the pace and halve while one takes longer,
// so the flag is read every few milliseconds. The clock only paces these reads: where the
// stretches end never changes what is matched.
constexpr std::chrono::microseconds STRETCH_PACE{2000};
constexpr std::uint32_t HEAP_LIMIT_KIB = 64 * 1024;  // the interpreter's backtracking frames
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 64 * 1024 * 1024;  // room for backtracking over 8 MiB lines
// What a search gives when the cancel flag stopped it (from the callout or between stretches).
constexpr int CANCELLED_RC = PCRE2_ERROR_CALLOUT;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// One match-data block, match context and JIT stack per thread, reused for every match.
struct MatchScratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  MatchScratch() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr);
    if (context) {
      pcre2_set_heap_limit(context, HEAP_LIMIT_KIB);
      if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
  }
  ~MatchScratch() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
    pcre2_match_data_free(data);
  }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;
};

MatchScratch& scratch() {
  thread_local MatchScratch s;
  return s;
}

pcre2_code* compile_pattern(std::string_view pattern, bool case_sensitive, int& error,
                            std::uint32_t extra_options = 0) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Lines are split at LF by the caller; a CR is an ordinary character to the expression.
  if (context) pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  // \C matches one byte, which can split a character and leave the next search inside one.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | extra_options;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, context);
  pcre2_compile_context_free(context);
  return code;
}

// Whether a search of the pattern goes from one start position to the next the same way
// however it is split: not where (*COMMIT) may end the search, (*SKIP) may choose the next start,
// or \G or (*NOTEMPTY_ATSTART) read the start offset. Text that only looks like one of them
// (quoted, in a class) just keeps the search whole.
bool attempts_stand_alone(std::string_view pattern) {
  for (std::string_view reader : {"(*COMMIT", "(*SKIP", "\\G", "NOTEMPTY_ATSTART"})
    if (pattern.find(reader) != std::string_view::npos) return false;
  return true;
}

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// The callout of the form with a callout before every item (and of the user's own callouts,
// which are otherwise ignored): it only reads the cancel flag.
int read_cancel(pcre2_callout_block*, void* cancel) {
  return raised(static_cast<const std::atomic<bool>*>(cancel)) ? CANCELLED_RC : 0;
}

using Found = std::optional<std::pair<std::size_t, std::size_t>>;

Found span_of(pcre2_match_data* data) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  // \K in a lookahead can put the start after the end; keep the span well formed.
  return std::pair{std::min(ovector[0], ovector[1]), ovector[1]};
}

// Whether the pattern can name the character `c` anywhere: written as it is, or as a numeric
// escape (\x41, \x{41}, \101, \o{101}, \N{U+41}).
bool pattern_may_name(std::string_view pattern, char c) {
  if (pattern.find(c) != std::string_view::npos) return true;
  for (std::size_t i = pattern.find('\\'); i != std::string_view::npos && i + 1 < pattern.size();
       i = pattern.find('\\', i + 2)) {
    std::string_view rest = pattern.substr(i + 1);
    int base = 16;
    std::size_t max_digits = 2;
    if (rest.starts_with("x{")) rest.remove_prefix(2), max_digits = 8;
    else if (rest.starts_with("N{U+")) rest.remove_prefix(4), max_digits = 8;
    else if (rest.starts_with("o{")) rest.remove_prefix(2), base = 8, max_digits = 11;
    else if (rest.starts_with('x')) rest.remove_prefix(1);
    else if (rest[0] >= '0' && rest[0] <= '7') base = 8, max_digits = 3;
    else continue;
    std::uint64_t value = 0;
    for (std::size_t n = 0; n < max_digits && n < rest.size(); ++n) {
      const char d = rest[n];
      const int digit = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : 99;
      if (digit >= base) break;
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if (value == static_cast<unsigned char>(c)) return true;
  }
  return false;
}

// The first or last required code unit PCRE2 (the expression library) found in the compiled
// pattern, where the search is case-sensitive and no inline option may have turned that off.
// PCRE2 may still take either case of an ASCII letter there (Error|error, [Tt]odo, x|X) without
// telling so: where the pattern can name the letter's other case, the letter is looked for in
// both cases, as PCRE2's own test of that unit does (ASCII cases only). A unit whose case is certain is
// preferred.
std::optional<RequiredLiteral> required_code_unit(const pcre2_code* code, std::string_view pattern,
                                                  bool case_sensitive) {
  if (!case_sensitive || pattern.find("(?") != std::string_view::npos) return std::nullopt;
  std::optional<RequiredLiteral> either_case;
  for (auto [type_info, unit_info] : {std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT},
                                      std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT}}) {
    std::uint32_t type = 0, unit = 0;
    if (pcre2_pattern_info(code, type_info, &type) != 0 || type != 1) continue;
    if (pcre2_pattern_info(code, unit_info, &unit) != 0 || unit > 0xFF || unit == '\n') continue;
    const auto c = static_cast<char>(unit);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter || !pattern_may_name(pattern, static_cast<char>(c ^ 0x20))) return RequiredLiteral{std::string(1, c), false};
    if (!either_case) either_case = RequiredLiteral{std::string(1, static_cast<char>(c | 0x20)), true};
  }
  return either_case;
}

// Whether the library makes its attempts only at the start offset or at line starts (an anchor,
// or a leading .*): such a search is not split, since a later stretch would add an attempt at
// its own start, and its few attempts may each be long.
bool starts_only_at_anchors(const pcre2_code* code) {
  std::uint32_t options = 0, first = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &options) == 0 && (options & PCRE2_ANCHORED)) return true;
  return pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &first) == 0 && first == 2;
}

}  // namespace

struct LineRegex::Code {
  pcre2_code* plain = nullptr;       // also takes an offset limit
  pcre2_code* called_out = nullptr;  // with a callout before every item; only where not split
  bool split = false;                // long searches are made in stretches of start positions
  std::optional<RequiredLiteral> literal;
  bool within_a_line = false;
  ~Code() {
    pcre2_code_free(plain);
    pcre2_code_free(called_out);
  }
};

namespace {

// One call of the library over `text` from `start`, its attempts starting no later than
// `last_start` (none: anywhere), with the cancel flag read at every callout.
int match_once(const pcre2_code* code, std::string_view text, std::size_t start, PCRE2_SIZE last_start,
               const std::atomic<bool>* cancel, MatchScratch& s) {
  pcre2_set_offset_limit(s.context, last_start);
  if (cancel) pcre2_set_callout(s.context, &read_cancel, const_cast<std::atomic<bool>*>(cancel));
  else pcre2_set_callout(s.context, nullptr, nullptr);
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, PCRE2_NO_UTF_CHECK,
                     s.data, s.context);
}

// The first position at or after `at` where a character of valid UTF-8 `text` begins.
std::size_t character_start(std::string_view text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The search in stretches: each call makes the attempts of a stretch, the next goes on from the
// character after it, as the library's own bumpalong does. Stretches follow the pace (above).
int match_in_stretches(const pcre2_code* code, std::string_view text, std::size_t start, std::size_t stretch,
                       const std::atomic<bool>& cancel, MatchScratch& s) {
  using Clock = std::chrono::steady_clock;
  for (std::size_t from = start;;) {
    if (raised(&cancel)) return CANCELLED_RC;
    const bool last = text.size() - from < stretch;
    const auto began = Clock::now();
    const int rc = match_once(code, text, from, last ? PCRE2_UNSET : from + stretch - 1, nullptr, s);
    if (last || rc != PCRE2_ERROR_NOMATCH) return rc;
    from = character_start(text, from + stretch);
    const auto took = Clock::now() - began;
    if (took < STRETCH_PACE / 2) stretch *= 2;
    else if (took > STRETCH_PACE) stretch = std::max<std::size_t>(1, stretch / 2);
  }
}

// The library's search of `text` from `start`: one call where the text is short, where no
// flag can stop it or where its attempts are made only at anchors; else in stretches, or in the
// form with callouts for an expression that cannot be split.
int search(const LineRegex::Code& code, std::string_view text, std::size_t start, const std::atomic<bool>* cancel,
           MatchScratch& s) {
  const std::size_t stretch = std::max<std::size_t>(1, SCANNED_BYTES_PER_STRETCH / std::max<std::size_t>(text.size(), 1));
  if (!cancel || text.size() - start < stretch) return match_once(code.plain, text, start, PCRE2_UNSET, nullptr, s);
  if (code.split) return match_in_stretches(code.plain, text, start, stretch, *cancel, s);
  return match_once(code.called_out ? code.called_out : code.plain, text, start, PCRE2_UNSET, cancel, s);
}

}  // namespace

Result<LineRegex> LineRegex::compile(std::string_view pattern, bool case_sensitive) {
  int error = 0;
  pcre2_code* plain = compile_pattern(pattern, case_sensitive, error, PCRE2_USE_OFFSET_LIMIT);
  if (!plain) return fail(pcre2_message(error));
  auto holder = std::make_shared<Code>();
  holder->plain = plain;
  // Without JIT the interpreter serves the same pattern.
  pcre2_jit_compile(plain, PCRE2_JIT_COMPLETE);
  holder->split = attempts_stand_alone(pattern) && !starts_only_at_anchors(plain);
  if (!holder->split) {
    holder->called_out = compile_pattern(pattern, case_sensitive, error, PCRE2_AUTO_CALLOUT);
    if (holder->called_out) pcre2_jit_compile(holder->called_out, PCRE2_JIT_COMPLETE);
  }
  holder->literal = extract_required_literal(pattern, case_sensitive);
  if (!holder->literal) holder->literal = required_code_unit(plain, pattern, case_sensitive);
  holder->within_a_line = quarvex::matches_within_a_line(pattern);
  LineRegex regex;
  regex.code_ = std::move(holder);
  return regex;
}

Result<std::optional<std::pair<std::size_t, std::size_t>>> LineRegex::find_at(
    std::string_view text, std::size_t start, const std::atomic<bool>* cancel) const {
  MatchScratch& s = scratch();
  if (!s.data || !s.context) return fail("out of memory");
  if (raised(cancel)) return fail(REGEX_CANCELLED);
  const int rc = search(*code_, text, start, cancel, s);
  if (rc >= 0) return span_of(s.data);
  if (rc == PCRE2_ERROR_NOMATCH) return Found{};
  if (rc == CANCELLED_RC && raised(cancel)) return fail(REGEX_CANCELLED);
  return fail(pcre2_message(rc));
}

Result<LineRegex::LineScan> LineRegex::scan_lines(std::string_view lines, std::size_t start,
                                                  const std::atomic<bool>* cancel) const {
  MatchScratch& s = scratch();
  if (!s.data || !s.context) return fail("out of memory");
  if (raised(cancel)) return fail(REGEX_CANCELLED);
  const int rc = search(*code_, lines, start, cancel, s);
  // The line of the attempt that matched, should the match start later (\K).
  if (rc >= 0) return LineScan{LineScan::Stop::Candidate, span_of(s.data)->first};
  if (rc == PCRE2_ERROR_NOMATCH) return LineScan{LineScan::Stop::End, lines.size()};
  if (rc == CANCELLED_RC && raised(cancel)) return fail(REGEX_CANCELLED);
  // An attempt past the match limit, for one: in a block, the library's start-of-match tests
  // see more text than in the line alone, so the lines' own tests tell.
  return LineScan{LineScan::Stop::Unknown, start};
}

const RequiredLiteral* LineRegex::required_literal() const {
  return code_->literal ? &*code_->literal : nullptr;
}

bool LineRegex::matches_within_a_line() const { return code_->within_a_line; }

Result<bool> LineRegex::is_match(std::string_view text, const std::atomic<bool>* cancel) const {
  auto found = find_at(text, 0, cancel);
  if (!found) return fail(found.error());
  return found->has_value();
}

std::string content_regex_error(std::string_view engine_message) {
  return "Invalid content regular expression: " + std::string(engine_message);
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return content_detail::ASCII_WORD[c];
  const auto u = static_cast<UChar32>(c);
  if (c >= 0xAA && u_isUAlphabetic(u)) return true;
  if (c >= 0xB2) {
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  }
  return false;
}

namespace {

std::string pattern_limit_message() {
  return "Content search pattern is limited to " + std::to_string(MAX_CONTENT_PATTERN_CHARS) +
         " characters.";
}

std::vector<std::size_t> kmp_failure_table(const std::vector<char32_t>& chars) {
  std::vector<std::size_t> failure(chars.size(), 0);
  for (std::size_t i = 1; i < chars.size(); ++i) {
    std::size_t k = failure[i - 1];
    while (k > 0 && chars[i] != chars[k]) k = failure[k - 1];
    if (chars[i] == chars[k]) ++k;
    failure[i] = k;
  }
  return failure;
}

}  // namespace

Result<std::optional<ContentQuery>> compile_content_query(const ContentOptions& options) {
  if (!options.enabled) return std::optional<ContentQuery>{};
  if (options.pattern.empty()) return fail("Enter a file content search pattern.");

  ContentQuery query;
  query.pattern = options.pattern;
  query.stashed_pattern = options.stashed_pattern;
  query.enabled = true;
  query.case_sensitive = options.case_sensitive;
  query.whole_words = options.whole_words;
  query.skip_binary = options.skip_binary;
  query.mode = options.mode;
  query.encoding = options.encoding;

  if (options.mode == ContentMode::Regex) {
    if (utf8_char_count(options.pattern) > MAX_CONTENT_PATTERN_CHARS) return fail(pattern_limit_message());
    auto regex = LineRegex::compile(options.pattern, options.case_sensitive);
    if (!regex) return fail(content_regex_error(regex.error()));
    query.line_regex = std::move(regex.value());
  } else if (options.mode == ContentMode::Hex) {
    auto hex = parse_hex_pattern(options.pattern);
    if (!hex) return fail(hex.error());
    query.hex = std::move(hex.value());
  } else {
    for (std::size_t i = 0; i < options.pattern.size();) {
      const char32_t c = next_utf8_char(options.pattern, i);
      if (options.case_sensitive) {
        query.literal_chars.push_back(c);
      } else {
        char32_t folded[3];
        const std::size_t n = fold_lower_char(c, folded);
        query.literal_chars.insert(query.literal_chars.end(), folded, folded + n);
      }
      if (query.literal_chars.size() > MAX_CONTENT_PATTERN_CHARS) return fail(pattern_limit_message());
    }
    query.kmp_failure = kmp_failure_table(query.literal_chars);
  }
  return std::optional<ContentQuery>{std::move(query)};
}

}  // namespace quarvex
