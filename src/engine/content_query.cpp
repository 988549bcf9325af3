#include "engine/content_query.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/regex_call.h"
#include "engine/unicode_text.h"
#include "platform/helper_process.h"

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

// A test is one plain call of the library: its start-of-match optimisations, its bumpalong and its
// backtracking verbs are left as they are, with no callout and no offset limit, so a text gets the
// answer the library gives it alone. The library cannot be asked to look at the cancel flag during
// a call, and a thread cannot be stopped inside one, so a call that may run long is made in a
// helper process of the reader's own (quarvex-regex-helper) while the reader waits on the flag;
// when the flag goes up the reader kills the helper, which ends the call at once. A call may run
// long on a long text, or where an attempt does much work: a short text is first matched on the
// caller's own thread under a match limit that keeps that call short (the library counts an
// attempt's backtracking, and a short text has few attempts); only an attempt that passes it sends
// the text to the helper. A limit that is not reached never changes the answer, and the helper
// makes the same call with the same compiled expression, so every path gives the answer of one
// call under the library's own limits.
//
// What the library does not count is the forward scan inside an assertion: a lookahead that
// scans the rest of the text at every start position costs the square of the length whatever the
// limit (64 KiB: seconds). Such texts stay short: an expression with a group other than a plain
// one (lookarounds, atomic groups, verbs, options) is matched here only on texts of a few KiB;
// one without (which stays within a line) on texts of up to 64 KiB, which it scans in about a
// millisecond under the lower limit.
constexpr std::size_t INLINE_TEXT_BYTES = 4096;
constexpr std::size_t INLINE_PLAIN_GROUPS_TEXT_BYTES = 64 * 1024;
// The work, in the library's match-limit units, that a call on the caller's thread may cost over
// all its attempts (a few milliseconds), and the limit of each attempt however long the text.
constexpr std::uint32_t INLINE_WORK_UNITS = std::uint32_t{1} << 21;
constexpr std::uint32_t INLINE_MIN_LIMIT = 32;
// What a search gives when the cancel flag stopped it (never the library's own: no callout is set).
constexpr int CANCELLED_RC = PCRE2_ERROR_CALLOUT;
// What a search gives when its helper could not start or died during the call (with its text).
constexpr int HELPER_FAILED_RC = PCRE2_ERROR_INTERNAL;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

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

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

using Found = std::optional<std::pair<std::size_t, std::size_t>>;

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

}  // namespace

struct LineRegex::Code {
  pcre2_code* plain = nullptr;
  std::uint64_t id = 0;  // one per compiled expression: a helper holding it is not sent it again
  bool jit = false;      // JIT-compiled (else the interpreter serves it)
  std::optional<RequiredLiteral> literal;
  bool within_a_line = false;
  std::size_t inline_bytes = INLINE_TEXT_BYTES;  // the longest text matched on the caller's thread
  ~Code() { pcre2_code_free(plain); }
};

namespace {

// The outcome of one call: the library's return code and, on a match, its span; for a call whose
// helper failed, the failure's text.
struct CallOutcome {
  int rc = PCRE2_ERROR_NOMATCH;
  std::pair<std::size_t, std::size_t> span{0, 0};
  std::string failure;
};

// A call's outcome from its return code and, on a match, ovector[0] and ovector[1].
CallOutcome outcome_of(int rc, std::size_t begin, std::size_t end) {
  CallOutcome out{rc, {0, 0}, {}};
  // \K in a lookahead can put the start after the end; keep the span well formed.
  if (rc >= 0) out.span = {std::min(begin, end), end};
  return out;
}

CallOutcome outcome_of(int rc, MatchScratch& s) {
  if (rc < 0) return outcome_of(rc, 0, 0);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.data);
  return outcome_of(rc, ovector[0], ovector[1]);
}

// A reader's long calls, made in its own helper process, one at a time. The room it shares with
// the helper holds a call, the expression (serialized once per expression) and the text.
//
//   the reader's helper  what moves it on
//   none                 a long call: a helper is started in a new room (HelperProcess)
//   serving              each call: handed over and answered through the room (its word's
//                        IDLE/PENDING/RUNNING/DONE, the table in helper_process.cpp)
//   none again           a cancel during a call: the helper is killed and reaped, the room freed;
//                        a helper that cannot start or dies with a call: that call fails; the
//                        reader thread's end: its helper is killed and reaped
class MatchRunner {
 public:
  // The call's outcome: CANCELLED_RC when `cancel` went up first, HELPER_FAILED_RC with its text.
  CallOutcome run(const LineRegex::Code& code, std::string_view text, std::size_t start,
                  const std::atomic<bool>& cancel) {
    // The room keeps the call written last, its expression's id included; a new room holds
    // zeros, no expression's id.
    std::span<std::byte> room = helper_.room(sizeof(RegexRoomCall));
    if (room.empty()) return failed(helper_.failure());
    if (held(room).code_id != code.id) {
      std::uint8_t* bytes = nullptr;
      PCRE2_SIZE size = 0;
      const pcre2_code* codes[] = {code.plain};
      if (pcre2_serialize_encode(codes, 1, &bytes, &size, nullptr) < 0) return failed(pcre2_message(PCRE2_ERROR_NOMEMORY));
      const std::size_t text_at = (sizeof(RegexRoomCall) + size + 7) / 8 * 8;
      room = helper_.room(text_at + text.size());
      if (!room.empty()) std::memcpy(room.data() + sizeof(RegexRoomCall), bytes, size);
      pcre2_serialize_free(bytes);
      if (room.empty()) return failed(helper_.failure());
      RegexRoomCall& call = held(room);
      call.code_id = code.id;
      call.code_at = sizeof(RegexRoomCall);
      call.code_bytes = size;
      call.jit = code.jit;
      call.text_at = text_at;
    } else {
      room = helper_.room(held(room).text_at + text.size());
      if (room.empty()) return failed(helper_.failure());
    }
    RegexRoomCall& call = held(room);
    call.text_bytes = text.size();
    call.start = start;
    std::memcpy(room.data() + call.text_at, text.data(), text.size());
    switch (helper_.call(&cancel)) {
      case HelperCallEnd::Answered:
        return outcome_of(static_cast<int>(call.rc), call.match_begin, call.match_end);
      case HelperCallEnd::Cancelled:
        return CallOutcome{CANCELLED_RC, {0, 0}, {}};
      case HelperCallEnd::Failed:
        break;
    }
    return failed(helper_.failure());
  }

 private:
  static RegexRoomCall& held(std::span<std::byte> room) { return *reinterpret_cast<RegexRoomCall*>(room.data()); }
  static CallOutcome failed(std::string why) { return CallOutcome{HELPER_FAILED_RC, {0, 0}, std::move(why)}; }

  HelperProcess helper_{REGEX_HELPER_PROGRAM};
};

MatchRunner& runner() {
  thread_local MatchRunner current;
  return current;
}

// The library's answer for `text` from `start`, as one plain call under its default limits: on
// this thread where nothing can stop it, or where a lower limit keeps a short text's call short
// and the call stays within it; else in the helper, while the cancel flag is watched.
CallOutcome search(const LineRegex::Code& code, std::string_view text, std::size_t start,
                   const std::atomic<bool>* cancel, MatchScratch& s) {
  if (!cancel) return outcome_of(match_once(code.plain, text, start, default_match_limit(), s), s);
  if (text.size() <= code.inline_bytes) {
    const auto per_attempt = INLINE_WORK_UNITS / static_cast<std::uint32_t>(std::max<std::size_t>(text.size(), 1));
    const auto limit = std::min(default_match_limit(), std::max(per_attempt, INLINE_MIN_LIMIT));
    const int rc = match_once(code.plain, text, start, limit, s);
    if (rc != PCRE2_ERROR_MATCHLIMIT || limit == default_match_limit()) return outcome_of(rc, s);
  }
  if (raised(cancel)) return CallOutcome{CANCELLED_RC, {0, 0}, {}};
  return runner().run(code, text, start, *cancel);
}

std::atomic<std::uint64_t> last_code_id{0};

}  // namespace

Result<LineRegex> LineRegex::compile(std::string_view pattern, bool case_sensitive) {
  int error = 0;
  pcre2_code* plain = compile_pattern(pattern, case_sensitive, error);
  if (!plain) return fail(pcre2_message(error));
  auto holder = std::make_shared<Code>();
  holder->plain = plain;
  holder->id = last_code_id.fetch_add(1, std::memory_order_relaxed) + 1;
  // Without JIT the interpreter serves the same pattern.
  holder->jit = pcre2_jit_compile(plain, PCRE2_JIT_COMPLETE) == 0;
  holder->literal = extract_required_literal(pattern, case_sensitive);
  if (!holder->literal) holder->literal = required_code_unit(plain, pattern, case_sensitive);
  holder->within_a_line = quarvex::matches_within_a_line(pattern);
  if (holder->within_a_line) holder->inline_bytes = INLINE_PLAIN_GROUPS_TEXT_BYTES;
  LineRegex regex;
  regex.code_ = std::move(holder);
  return regex;
}

Result<std::optional<std::pair<std::size_t, std::size_t>>> LineRegex::find_at(
    std::string_view text, std::size_t start, const std::atomic<bool>* cancel) const {
  MatchScratch& s = scratch();
  if (!s.usable()) return fail("out of memory");
  if (raised(cancel)) return fail(REGEX_CANCELLED);
  const CallOutcome out = search(*code_, text, start, cancel, s);
  if (out.rc == HELPER_FAILED_RC && !out.failure.empty()) return fail(out.failure);
  if (out.rc >= 0) return Found{out.span};
  if (out.rc == PCRE2_ERROR_NOMATCH) return Found{};
  if (out.rc == CANCELLED_RC && raised(cancel)) return fail(REGEX_CANCELLED);
  return fail(pcre2_message(out.rc));
}

Result<LineRegex::LineScan> LineRegex::scan_lines(std::string_view lines, std::size_t start,
                                                  const std::atomic<bool>* cancel) const {
  MatchScratch& s = scratch();
  if (!s.usable()) return fail("out of memory");
  if (raised(cancel)) return fail(REGEX_CANCELLED);
  // The lines that end within a short text's length from `start` (at least one line) are
  // searched in one call: a line's attempts stay in it, so each window of lines stands alone.
  std::size_t end = lines.size();
  if (cancel && end - start > code_->inline_bytes) {
    const std::size_t last = lines.rfind('\n', start + code_->inline_bytes - 1);
    end = (last == std::string_view::npos || last < start ? lines.find('\n', start) : last) + 1;
  }
  const CallOutcome out = search(*code_, lines.substr(start, end - start), 0, cancel, s);
  if (out.rc == HELPER_FAILED_RC && !out.failure.empty()) return fail(out.failure);
  // The line of the attempt that matched, should the match start later (\K).
  if (out.rc >= 0) return LineScan{LineScan::Stop::Candidate, start + out.span.first};
  if (out.rc == PCRE2_ERROR_NOMATCH)
    return LineScan{end == lines.size() ? LineScan::Stop::End : LineScan::Stop::Passed, end};
  if (out.rc == CANCELLED_RC && raised(cancel)) return fail(REGEX_CANCELLED);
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

std::string content_regex_error(std::string_view library_message) {
  return "Invalid content regular expression: " + std::string(library_message);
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
