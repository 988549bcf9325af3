#include "engine/content_query.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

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
// read. The engine's own match limit counts the work of one attempt only, so attempts run under a
// small limit first; one that needs more runs again alone under a limit four times larger, and so
// on up to the last tier (above the engine's default limit, so that every attempt which other
// tools built on the engine complete is completed here too). Counting, not timing, makes the
// answer depend on the bytes alone. A test is charged a fixed amount for each position it
// may start an attempt at, made or not (an attempt the first tier settles does bounded work). An
// attempt that climbs is charged for each tier it went past the limit it used up, plus the limit of the
// tier below the one that settled it (the least it used there). A unit costs more the more the
// attempt holds: past a few thousand, the backtracking state leaves the caches (about 1 ns a unit
// in short attempts, 20 in attempts over a whole 1 MB line, measured), so a large amount is
// charged in proportion to its square. So a line's charge is its own, and a scan over many lines
// that no attempt climbs in stands for each line's own test.
// The last tier keeps one attempt, and so a cancel, to tens of milliseconds in the worst cases
// measured.
constexpr std::uint32_t FIRST_TIER_LIMIT = 256;
constexpr unsigned LAST_TIER_JIT = 8;          // 2^24 units
constexpr unsigned LAST_TIER_INTERPRETED = 6;  // 2^20 units
constexpr std::int64_t UNITS_HELD_IN_CACHE = 8192;
constexpr std::uint32_t tier_limit(unsigned tier) { return FIRST_TIER_LIMIT << (2 * tier); }
constexpr std::int64_t weighted(std::int64_t units) { return units + units * units / UNITS_HELD_IN_CACHE; }
// A short line goes first to the expression without the callout, each attempt under the first
// tier's limit. A line whose attempt needs more is tested again in the watched form.
constexpr std::size_t SHORT_LINE_BYTES = 256;
// Past this length the JIT may also scan and step back through a repeat of single characters
// without counting it, where the engine's own test for a required character no longer reaches:
// such a line is tested in a form that calls out before every item and counts each call.
constexpr std::size_t COUNTED_LINE_BYTES = 256 * 1024;
constexpr std::int64_t ITEM_UNITS = 16;
constexpr std::int64_t ATTEMPT_UNITS = 32;  // in the counted form, on top of its items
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

// The settings that may only stand at the very start of a pattern. Backtracking verbs look the
// same, (*PRUNE), (*SKIP), (*COMMIT), but belong to the expression and stay inside it.
bool is_leading_setting(std::string_view name) {
  static constexpr std::string_view SETTINGS[] = {
      "UTF", "UCP", "NOTEMPTY", "NOTEMPTY_ATSTART", "NO_AUTO_POSSESS", "NO_DOTSTAR_ANCHOR", "NO_JIT",
      "NO_START_OPT", "CR", "LF", "CRLF", "ANYCRLF", "ANY", "NUL", "BSR_ANYCRLF", "BSR_UNICODE"};
  static constexpr std::string_view LIMITS[] = {"LIMIT_DEPTH=", "LIMIT_HEAP=", "LIMIT_MATCH=",
                                                "LIMIT_RECURSION="};
  for (std::string_view setting : SETTINGS)
    if (name == setting) return true;
  for (std::string_view limit : LIMITS) {
    if (name.size() > limit.size() && name.starts_with(limit) &&
        name.find_first_not_of("0123456789", limit.size()) == std::string_view::npos)
      return true;
  }
  return false;
}

// Length of the settings such as (*UTF) or (*LIMIT_MATCH=9) that must stay at the very start.
std::size_t leading_settings_length(std::string_view pattern) {
  std::size_t pos = 0;
  while (pattern.substr(pos).starts_with("(*")) {
    const std::size_t close = pattern.find(')', pos + 2);
    if (close == std::string_view::npos || !is_leading_setting(pattern.substr(pos + 2, close - pos - 2))) break;
    pos = close + 1;
  }
  return pos;
}

}  // namespace

struct LineRegex::Code {
  pcre2_code* plain = nullptr;
  pcre2_code* watched = nullptr;   // with the attempt callout; none when it could not be placed
  pcre2_code* counted = nullptr;   // the watched form with a callout before every item
  bool jit = false;
  std::size_t callout_offset = 0;  // its pattern position, told apart from the user's callouts
  // \G or (*NOTEMPTY_ATSTART) may be in it: both read the start offset, so a test that goes
  // on from a later attempt keeps the offset and passes over the attempts already made.
  bool reads_start_offset = false;
  std::optional<RequiredLiteral> literal;
  bool within_a_line = false;
  ~Code() {
    pcre2_code_free(plain);
    pcre2_code_free(watched);
    pcre2_code_free(counted);
  }
};

namespace {

enum class AttemptStop { None, Cancelled, Exhausted, Completed };

// State that the attempt callout shares with the test for one engine call.
struct AttemptWatch {
  const std::atomic<bool>* cancel = nullptr;
  RegexWork* work = nullptr;       // none: a scan, which charges nothing
  std::size_t callout_offset = 0;
  std::size_t resume_at = 0;       // attempts that start before it were made by an earlier call
  bool single_attempt = false;     // a retry of one attempt: the call ends at the next one
  std::size_t last_start = std::string_view::npos;
  unsigned attempts = 0;
  AttemptStop stop = AttemptStop::None;
};

int watch_attempt(pcre2_callout_block* block, void* data) {
  auto& watch = *static_cast<AttemptWatch*>(data);
  if (block->callout_number != ATTEMPT_CALLOUT || block->pattern_position != watch.callout_offset) return 0;
  if (block->start_match == watch.last_start) return 0;  // the same attempt met it again (a recursion)
  watch.last_start = block->start_match;
  if (block->start_match < watch.resume_at) return 1;  // fails at once: it was made before
  if (watch.single_attempt && watch.attempts == 1) {
    watch.stop = AttemptStop::Completed;
    return PCRE2_ERROR_CALLOUT;
  }
  if (watch.cancel && watch.cancel->load(std::memory_order_relaxed)) {
    watch.stop = AttemptStop::Cancelled;
    return PCRE2_ERROR_CALLOUT;
  }
  if (watch.work && watch.work->units <= 0) {
    watch.stop = AttemptStop::Exhausted;
    return PCRE2_ERROR_CALLOUT;
  }
  ++watch.attempts;
  return 0;
}

// The counted form's callout: every item is charged, every attempt once more. The cancel flag is
// read at every item, since one attempt over a long line can run for hundreds of milliseconds.
int count_item(pcre2_callout_block* block, void* data) {
  auto& watch = *static_cast<AttemptWatch*>(data);
  if (block->start_match != watch.last_start) {
    watch.last_start = block->start_match;
    if (block->start_match < watch.resume_at) return 1;
    watch.work->units -= ATTEMPT_UNITS;
  } else if (block->start_match < watch.resume_at) {
    return 1;
  }
  if (watch.cancel && watch.cancel->load(std::memory_order_relaxed)) {
    watch.stop = AttemptStop::Cancelled;
    return PCRE2_ERROR_CALLOUT;
  }
  watch.work->units -= ITEM_UNITS;
  if (watch.work->units <= 0) {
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

// The engine's own first or last required code unit, where the search is case-sensitive and no
// inline option may have turned that off. The engine may still take either case of an ASCII
// letter there (Error|error, [Tt]odo, x|X) without telling so: where the pattern can name the
// letter's other case, the letter is looked for in both cases, as the engine's own test of that
// unit does (ASCII cases only). A unit whose case is certain is preferred.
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

Result<LineRegex> LineRegex::compile(std::string_view pattern, bool case_sensitive) {
  int error = 0;
  pcre2_code* plain = compile_pattern(pattern, case_sensitive, error);
  if (!plain) return fail(pcre2_message(error));
  auto holder = std::make_shared<Code>();
  holder->plain = plain;
  // The watched form: (?C255)(?:pattern) after any leading settings, without the engine's own
  // rewriting of repeats into possessive ones, which gives the same matches but scans a repeat
  // without counting it: each step back is then counted. \E ends a \Q that runs to
  // the end of the pattern; a line break ends a trailing comment of extended syntax, which would
  // otherwise swallow the closing parenthesis.
  const std::size_t lead = leading_settings_length(pattern);
  const std::string head =
      std::string(pattern.substr(0, lead)) + std::string(ATTEMPT_CALLOUT_TEXT) + "(?:";
  const std::string body(pattern.substr(lead));
  for (const char* tail : {"\\E)", "\\E\n)"}) {
    holder->watched = compile_pattern(head + body + tail, case_sensitive, error, PCRE2_NO_AUTO_POSSESS);
    if (!holder->watched) continue;
    holder->counted =
        compile_pattern(head + body + tail, case_sensitive, error, PCRE2_NO_AUTO_POSSESS | PCRE2_AUTO_CALLOUT);
    break;
  }
  holder->callout_offset = head.size() - 3;
  holder->reads_start_offset =
      pattern.find("\\G") != std::string_view::npos || pattern.find("NOTEMPTY_ATSTART") != std::string_view::npos;
  // Without JIT the interpreter serves the same pattern.
  std::size_t jit_size = 0;
  holder->jit = pcre2_jit_compile(plain, PCRE2_JIT_COMPLETE) == 0 &&
                pcre2_pattern_info(plain, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
  if (holder->watched) pcre2_jit_compile(holder->watched, PCRE2_JIT_COMPLETE);
  if (holder->counted) pcre2_jit_compile(holder->counted, PCRE2_JIT_COMPLETE);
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
  const unsigned last_tier = code.jit ? LAST_TIER_JIT : LAST_TIER_INTERPRETED;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const auto limit_error = [] { return fail(pcre2_message(PCRE2_ERROR_MATCHLIMIT)); };

  RegexWork own;
  if (!bounds.work) own.allow(text.size());
  RegexWork& work = bounds.work ? *bounds.work : own;
  // Work owed by earlier lines (or this one's positions) fails the test, whatever its form.
  work.charge_positions(text.size() - start + 1);
  if (work.units <= 0) return limit_error();
  if (!code.watched || text.size() <= SHORT_LINE_BYTES) {
    // Unwatched (also when the callout could not be placed): one call, each attempt under the
    // limit of the first tier (or the last, without the callout).
    const std::uint32_t limit = tier_limit(code.watched ? 0 : last_tier);
    pcre2_set_callout(s.context, nullptr, nullptr);
    pcre2_set_match_limit(s.context, limit);
    const int rc = pcre2_match(code.plain, subject, text.size(), start, PCRE2_NO_UTF_CHECK, s.data, s.context);
    if (rc >= 0) return span_of(s.data);
    if (rc == PCRE2_ERROR_NOMATCH) return Found{};
    if (rc != PCRE2_ERROR_MATCHLIMIT || !code.watched) return fail(pcre2_message(rc));
  }

  if (code.counted && text.size() > COUNTED_LINE_BYTES) {
    AttemptWatch watch;
    watch.cancel = bounds.cancel;
    watch.work = &work;
    pcre2_set_callout(s.context, &count_item, &watch);
    pcre2_set_match_limit(s.context, tier_limit(last_tier));
    const int rc = pcre2_match(code.counted, subject, text.size(), start, PCRE2_NO_UTF_CHECK, s.data, s.context);
    if (rc >= 0) return span_of(s.data);
    if (rc == PCRE2_ERROR_NOMATCH) return Found{};
    if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Cancelled) return fail(REGEX_CANCELLED);
    if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Exhausted) return limit_error();
    return fail(pcre2_message(rc));
  }

  // Watched: the attempts from `from` on under the first tier, until one needs more; that one
  // alone goes again under the next tier, and so on. Attempts after one that needed a higher
  // tier are made one at a time, each starting at the tier the one before settled at, or a tier
  // lower where that one did not need to climb; back at the first tier, they go on together.
  // Going on from a later start offset is what one engine call does between its own attempts
  // (a skip verb's target included), unless the expression reads the offset.
  std::size_t from = start;
  unsigned tier = 0;
  bool climbed = false;  // the attempt at `from` went past a tier already
  for (;;) {
    AttemptWatch watch;
    watch.cancel = bounds.cancel;
    watch.work = &work;
    watch.callout_offset = code.callout_offset;
    watch.resume_at = code.reads_start_offset ? from : 0;
    watch.single_attempt = tier > 0;
    pcre2_set_callout(s.context, &watch_attempt, &watch);
    pcre2_set_match_limit(s.context, tier_limit(tier));
    const std::size_t offset = code.reads_start_offset ? start : from;
    const int rc = pcre2_match(code.watched, subject, text.size(), offset, PCRE2_NO_UTF_CHECK, s.data, s.context);
    if (tier > 0 && rc != PCRE2_ERROR_MATCHLIMIT) work.units -= weighted(tier_limit(tier - 1));
    if (rc >= 0) return span_of(s.data);
    if (rc == PCRE2_ERROR_NOMATCH) return Found{};
    if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Completed) {
      from = watch.last_start;
      if (!climbed) --tier;
      climbed = false;
    } else if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Cancelled) {
      return fail(REGEX_CANCELLED);
    } else if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Exhausted) {
      return limit_error();
    } else if (rc == PCRE2_ERROR_MATCHLIMIT && watch.attempts > 0 && tier < last_tier) {
      work.units -= weighted(tier_limit(tier));
      if (work.units <= 0) return limit_error();
      from = watch.last_start;
      ++tier;
      climbed = true;
    } else {
      return fail(pcre2_message(rc));
    }
  }
}

Result<LineRegex::LineScan> LineRegex::scan_lines(std::string_view lines, std::size_t start, std::size_t reach,
                                                  const std::atomic<bool>* cancel) const {
  MatchScratch& s = scratch();
  if (!s.data || !s.context) return fail("out of memory");
  if (cancel && cancel->load(std::memory_order_relaxed)) return fail(REGEX_CANCELLED);
  const Code& code = *code_;
  // The scan covers the lines before the first that a test of its own would count item by item:
  // a line starting at `end` is one when no line feed follows within that length. A reach past
  // `start` is the text's end or such a line's start already.
  std::size_t end = reach > start ? reach : start;
  while (reach <= start && end < lines.size()) {
    if (lines.size() - end <= COUNTED_LINE_BYTES) {
      end = lines.size();
      break;
    }
    const void* lf = memrchr(lines.data() + end, '\n', COUNTED_LINE_BYTES);
    if (!lf) break;
    end = static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1;
  }
  if (end > start) {
    AttemptWatch watch;
    watch.cancel = cancel;
    watch.callout_offset = code.callout_offset;
    // Short lines go first to the form without the callout in their own tests too.
    const bool watched = code.watched != nullptr && end - start > SHORT_LINE_BYTES;
    if (watched) pcre2_set_callout(s.context, &watch_attempt, &watch);
    else pcre2_set_callout(s.context, nullptr, nullptr);
    pcre2_set_match_limit(s.context, tier_limit(code.watched ? 0 : code.jit ? LAST_TIER_JIT : LAST_TIER_INTERPRETED));
    const int rc = pcre2_match(watched ? code.watched : code.plain, reinterpret_cast<PCRE2_SPTR>(lines.data()),
                               end, start, PCRE2_NO_UTF_CHECK, s.data, s.context);
    if (rc >= 0) {
      // The line of the attempt that matched, should the match start later (\K).
      const std::size_t at = span_of(s.data)->first;
      return LineScan{LineScan::Stop::Candidate, watched ? std::min(at, watch.last_start) : at, end};
    }
    if (rc == PCRE2_ERROR_CALLOUT && watch.stop == AttemptStop::Cancelled) return fail(REGEX_CANCELLED);
    if (rc == PCRE2_ERROR_MATCHLIMIT && watched && watch.attempts > 0)
      return LineScan{LineScan::Stop::OwnTest, watch.last_start, end};
    // Anything else is for the lines' own tests to tell.
    if (rc != PCRE2_ERROR_NOMATCH) return LineScan{LineScan::Stop::Unknown, start, end};
  }
  return LineScan{end < lines.size() ? LineScan::Stop::OwnTest : LineScan::Stop::End, end, end};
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
