#include "engine/content_query.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <ctime>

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

// A test runs as a series of match attempts, one per start position the engine tries. Each
// attempt first meets a callout placed at the head of the expression, where the cancel flag is
// read and, every few attempts, the time spent against the work allowance (RegexWork). Time is
// the measure because the engine's own match limit counts backtracking only: the forward scans
// of an attempt are free to it, and on a long line they add up to quadratic work at any limit.
// The match limit still bounds each single attempt, which keeps a cancel waiting well under
// 100 ms; the JIT runs about 20 ns per unit in the worst cases measured, the interpreter (which
// serves only when the JIT is not available) about 180 ns.
constexpr std::uint32_t ATTEMPT_LIMIT_JIT = 1u << 22;
constexpr std::uint32_t ATTEMPT_LIMIT_INTERPRETED = 1u << 19;
constexpr unsigned ATTEMPTS_PER_CLOCK_READ = 16;
// A short line goes first to the expression without the callout, which costs a few nanoseconds
// per attempt: at most 257 attempts under these limits stay below 100 ms. A line whose attempt
// needs more is tested again in the watched form.
constexpr std::size_t SHORT_LINE_BYTES = 256;
constexpr std::uint32_t SHORT_LINE_ATTEMPT_LIMIT_JIT = 1u << 14;
constexpr std::uint32_t SHORT_LINE_ATTEMPT_LIMIT_INTERPRETED = 1u << 11;
constexpr std::uint32_t HEAP_LIMIT_KIB = 64 * 1024;  // the interpreter's backtracking frames
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 64 * 1024 * 1024;  // room for backtracking over 8 MiB lines

constexpr std::uint32_t ATTEMPT_CALLOUT = 255;
constexpr std::string_view ATTEMPT_CALLOUT_TEXT = "(?C255)";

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

pcre2_code* compile_pattern(std::string_view pattern, bool case_sensitive, int& error) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Lines are split at LF by the caller; a CR is an ordinary character to the expression.
  if (context) pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, context);
  pcre2_compile_context_free(context);
  return code;
}

// Length of the settings such as (*UTF) or (*LIMIT_MATCH=9) that must stay at the very start.
std::size_t leading_settings_length(std::string_view pattern) {
  std::size_t pos = 0;
  while (pattern.substr(pos).starts_with("(*")) {
    std::size_t i = pos + 2;
    while (i < pattern.size() && ((pattern[i] >= 'A' && pattern[i] <= 'Z') || pattern[i] == '_')) ++i;
    if (i < pattern.size() && pattern[i] == '=') {
      ++i;
      while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    }
    if (i == pos + 2 || i >= pattern.size() || pattern[i] != ')') break;
    pos = i + 1;
  }
  return pos;
}

}  // namespace

struct LineRegex::Code {
  pcre2_code* plain = nullptr;
  pcre2_code* watched = nullptr;   // with the attempt callout; none when it could not be placed
  bool jit = false;
  std::size_t callout_offset = 0;  // its pattern position, told apart from the user's callouts
  std::optional<RequiredLiteral> literal;
  bool within_a_line = false;
  ~Code() {
    pcre2_code_free(plain);
    pcre2_code_free(watched);
  }
};

namespace {

enum class AttemptStop { None, Cancelled, Exhausted };

std::int64_t coarse_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// State that the attempt callout shares with the test for one engine call.
struct AttemptWatch {
  const std::atomic<bool>* cancel = nullptr;
  std::int64_t deadline_ns = 0;
  std::size_t callout_offset = 0;
  std::size_t last_start = std::string_view::npos;
  unsigned attempts = 0;
  AttemptStop stop = AttemptStop::None;
};

int watch_attempt(pcre2_callout_block* block, void* data) {
  auto& watch = *static_cast<AttemptWatch*>(data);
  if (block->callout_number != ATTEMPT_CALLOUT || block->pattern_position != watch.callout_offset) return 0;
  if (block->start_match == watch.last_start) return 0;  // the same attempt met it again (a recursion)
  watch.last_start = block->start_match;
  if (watch.cancel && watch.cancel->load(std::memory_order_relaxed)) {
    watch.stop = AttemptStop::Cancelled;
    return PCRE2_ERROR_CALLOUT;
  }
  if (++watch.attempts % ATTEMPTS_PER_CLOCK_READ == 0 && coarse_now_ns() > watch.deadline_ns) {
    watch.stop = AttemptStop::Exhausted;
    return PCRE2_ERROR_CALLOUT;
  }
  return 0;
}

using Found = std::optional<std::pair<std::size_t, std::size_t>>;

Found span_of(pcre2_match_data* data) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  // \K in a lookahead can put the start after the end; keep the span well formed.
  return std::pair{std::min(ovector[0], ovector[1]), ovector[1]};
}

// The engine's own first or last required code unit, where it cannot be a caseless one: the
// search is case-sensitive and no inline option may have turned that off.
std::optional<RequiredLiteral> required_code_unit(const pcre2_code* code, std::string_view pattern,
                                                  bool case_sensitive) {
  if (!case_sensitive || pattern.find("(?") != std::string_view::npos) return std::nullopt;
  for (auto [type_info, unit_info] : {std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT},
                                      std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT}}) {
    std::uint32_t type = 0, unit = 0;
    if (pcre2_pattern_info(code, type_info, &type) != 0 || type != 1) continue;
    if (pcre2_pattern_info(code, unit_info, &unit) != 0 || unit > 0xFF || unit == '\n') continue;
    return RequiredLiteral{std::string(1, static_cast<char>(unit)), false};
  }
  return std::nullopt;
}

}  // namespace

Result<LineRegex> LineRegex::compile(std::string_view pattern, bool case_sensitive) {
  int error = 0;
  pcre2_code* plain = compile_pattern(pattern, case_sensitive, error);
  if (!plain) return fail(pcre2_message(error));
  auto holder = std::make_shared<Code>();
  holder->plain = plain;
  // The watched form: (?C255)(?:pattern) after any leading settings. \E ends a \Q that runs to
  // the end of the pattern; a line break ends a trailing comment of extended syntax, which would
  // otherwise swallow the closing parenthesis.
  const std::size_t lead = leading_settings_length(pattern);
  const std::string head =
      std::string(pattern.substr(0, lead)) + std::string(ATTEMPT_CALLOUT_TEXT) + "(?:";
  const std::string body(pattern.substr(lead));
  for (const char* tail : {"\\E)", "\\E\n)"}) {
    holder->watched = compile_pattern(head + body + tail, case_sensitive, error);
    if (holder->watched) break;
  }
  holder->callout_offset = head.size() - 3;
  // Without JIT the interpreter serves the same pattern.
  std::size_t jit_size = 0;
  holder->jit = pcre2_jit_compile(plain, PCRE2_JIT_COMPLETE) == 0 &&
                pcre2_pattern_info(plain, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
  if (holder->watched) pcre2_jit_compile(holder->watched, PCRE2_JIT_COMPLETE);
  holder->literal = extract_required_literal(pattern, case_sensitive);
  if (!holder->literal) holder->literal = required_code_unit(plain, pattern, case_sensitive);
  holder->within_a_line = quarvex::matches_within_a_line(pattern);
  LineRegex regex;
  regex.code_ = std::move(holder);
  return regex;
}

Result<std::optional<std::pair<std::size_t, std::size_t>>> LineRegex::find_at(
    std::string_view text, std::size_t start, RegexBounds bounds) const {
  MatchScratch& s = scratch();
  if (!s.data || !s.context) return fail("out of memory");
  if (bounds.cancel && bounds.cancel->load(std::memory_order_relaxed)) return fail(REGEX_CANCELLED);
  const Code& code = *code_;
  const std::uint32_t attempt_limit = code.jit ? ATTEMPT_LIMIT_JIT : ATTEMPT_LIMIT_INTERPRETED;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());

  RegexWork own;
  if (!bounds.work) own.allow(text.size());
  RegexWork& work = bounds.work ? *bounds.work : own;
  // Time spent beyond the allowance stays owed, so a file whose lines used it up fails at the next.
  if (work.nanoseconds <= 0) return fail(pcre2_message(PCRE2_ERROR_MATCHLIMIT));
  const std::int64_t began = coarse_now_ns();
  int rc = PCRE2_ERROR_MATCHLIMIT;
  if (!code.watched || text.size() <= SHORT_LINE_BYTES) {
    // Unwatched (also when the callout could not be placed): one call, each attempt under a limit.
    pcre2_set_callout(s.context, nullptr, nullptr);
    const std::uint32_t short_limit =
        code.jit ? SHORT_LINE_ATTEMPT_LIMIT_JIT : SHORT_LINE_ATTEMPT_LIMIT_INTERPRETED;
    pcre2_set_match_limit(s.context, code.watched ? short_limit : attempt_limit);
    rc = pcre2_match(code.plain, subject, text.size(), start, PCRE2_NO_UTF_CHECK, s.data, s.context);
  }
  AttemptWatch watch;
  if (code.watched && rc == PCRE2_ERROR_MATCHLIMIT) {
    watch.cancel = bounds.cancel;
    watch.callout_offset = code.callout_offset;
    watch.deadline_ns = began + work.nanoseconds;
    pcre2_set_callout(s.context, &watch_attempt, &watch);
    pcre2_set_match_limit(s.context, attempt_limit);
    rc = pcre2_match(code.watched, subject, text.size(), start, PCRE2_NO_UTF_CHECK, s.data, s.context);
  }
  work.nanoseconds -= coarse_now_ns() - began;
  if (rc >= 0) return span_of(s.data);
  if (rc == PCRE2_ERROR_NOMATCH) return Found{};
  if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Cancelled) return fail(REGEX_CANCELLED);
  if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Exhausted)
    return fail(pcre2_message(PCRE2_ERROR_MATCHLIMIT));
  return fail(pcre2_message(rc));
}

const RequiredLiteral* LineRegex::required_literal() const {
  return code_->literal ? &*code_->literal : nullptr;
}

bool LineRegex::matches_within_a_line() const { return code_->within_a_line; }

Result<bool> LineRegex::is_match(std::string_view text, RegexBounds bounds) const {
  auto found = find_at(text, 0, bounds);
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
