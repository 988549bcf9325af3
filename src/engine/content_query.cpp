#include "engine/content_query.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/unicode_text.h"
#include "platform/file_replace.h"
#include "platform/threads.h"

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
// a call, so a call that may run long is made on a runner thread while the caller waits on the
// flag; when the flag goes up the caller leaves and the runner's answer is dropped. A call may run
// long on a long text, or where an attempt does much work: a short text is first matched on the
// caller's own thread under a match limit that keeps that call short (the library counts an
// attempt's backtracking, and a short text has few attempts); only an attempt that passes it sends
// the text to the runner. A limit that is not reached never changes the answer, so both give the
// answer of a call under the library's own limits.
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
constexpr std::uint32_t HEAP_LIMIT_KIB = 64 * 1024;  // the interpreter's backtracking frames
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 64 * 1024 * 1024;  // room for backtracking over 8 MiB lines
// What a search gives when the cancel flag stopped it (never the library's own: no callout is set).
constexpr int CANCELLED_RC = PCRE2_ERROR_CALLOUT;
// How often a caller waiting for the runner reads the cancel flag.
constexpr std::chrono::milliseconds CANCEL_POLL{5};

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

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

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

}  // namespace

struct LineRegex::Code {
  pcre2_code* plain = nullptr;
  std::optional<RequiredLiteral> literal;
  bool within_a_line = false;
  std::size_t inline_bytes = INLINE_TEXT_BYTES;  // the longest text matched on the caller's thread
  ~Code() { pcre2_code_free(plain); }
};

namespace {

// One plain call of the library over `text` from `start`, under `match_limit` (the library's own
// default, or a lower one; the expression's own (*LIMIT_MATCH) still applies).
int match_once(const pcre2_code* code, std::string_view text, std::size_t start, std::uint32_t match_limit,
               MatchScratch& s) {
  pcre2_set_match_limit(s.context, match_limit);
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, PCRE2_NO_UTF_CHECK,
                     s.data, s.context);
}

std::uint32_t default_match_limit() {
  static const std::uint32_t limit = [] {
    std::uint32_t value = 10'000'000;
    pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &value);
    return value;
  }();
  return limit;
}

// The outcome of one call: the library's return code and, on a match, its span.
struct CallOutcome {
  int rc = PCRE2_ERROR_NOMATCH;
  std::pair<std::size_t, std::size_t> span{0, 0};
};

CallOutcome outcome_of(int rc, MatchScratch& s) {
  CallOutcome out{rc, {0, 0}};
  if (rc >= 0) out.span = *span_of(s.data);
  return out;
}

// A thread that makes calls for one caller thread, one at a time. The caller hands it a call
// whose code and text the runner's own job holds (shared code, a copy of the text), so a caller
// that leaves on a cancel frees nothing the runner still reads: it abandons the runner, which ends
// when its call returns, and takes a new one for its next long call. The runner thread is
// detached: one still grinding never holds up the end of the process.
//
// Most calls handed over are short (a line of a few KiB), so each side first waits a moment
// awake for the other (the answer, the next call) before it sleeps: waking a sleeping thread
// costs more than such a call.
class MatchRunner {
 public:
  MatchRunner() : job_(std::make_shared<Job>()) {
    start_named_thread("quarvex-regex", [job = job_] { serve(*job); }).detach();
  }
  ~MatchRunner() { abandon(); }
  MatchRunner(const MatchRunner&) = delete;
  MatchRunner& operator=(const MatchRunner&) = delete;

  // The call's outcome, or none when `cancel` went up first (the runner is then abandoned).
  std::optional<CallOutcome> run(std::shared_ptr<const LineRegex::Code> code, std::string_view text,
                                 std::size_t start, const std::atomic<bool>& cancel) {
    Job& job = *job_;
    job.code = std::move(code);
    job.text.assign(text);
    job.start = start;
    job.state.store(PENDING);
    wake_word_waiters(job.state);
    if (!await(job, [&] { return job.state.load() == DONE; }, &cancel)) {
      abandon();
      return std::nullopt;
    }
    job.code.reset();
    return job.outcome;
  }

  bool abandoned() const { return !job_; }

 private:
  static constexpr std::uint32_t IDLE = 0, PENDING = 1, DONE = 2;
  struct Job {
    std::atomic<std::uint32_t> state{IDLE};  // both sides wait on it
    std::atomic<bool> quit{false};
    // Written by the caller before a call is pending, read by the runner until it is done.
    std::shared_ptr<const LineRegex::Code> code;
    std::string text;
    std::size_t start = 0;
    CallOutcome outcome;  // written by the runner before the call is done
  };

  // How long a side waits awake before it sleeps.
  static constexpr std::chrono::microseconds AWAKE_WAIT{50};

  // Waits until `ready()`; false when `cancel` went up first. The other side wakes the state's
  // waiters after each change it makes.
  template <typename Ready>
  static bool await(Job& job, Ready ready, const std::atomic<bool>* cancel) {
    const auto awake_until = std::chrono::steady_clock::now() + AWAKE_WAIT;
    for (unsigned spins = 1; !ready(); ++spins) {
      if (spins % 64 != 0) {
        cpu_relax();
        continue;
      }
      if (raised(cancel)) return false;
      if (std::chrono::steady_clock::now() < awake_until) {
        std::this_thread::yield();
        continue;
      }
      const std::uint32_t seen = job.state.load();
      if (ready()) break;
      wait_while_word_is(job.state, seen, cancel ? std::chrono::nanoseconds(CANCEL_POLL) : std::chrono::seconds(1));
    }
    return true;
  }

  static void serve(Job& job) {
    for (;;) {
      await(job, [&] { return job.state.load() == PENDING || job.quit.load(); }, nullptr);
      if (job.quit.load()) return;
      MatchScratch& s = scratch();
      job.outcome = s.data && s.context
                        ? outcome_of(match_once(job.code->plain, job.text, job.start, default_match_limit(), s), s)
                        : CallOutcome{PCRE2_ERROR_NOMEMORY, {0, 0}};
      job.state.store(DONE);
      wake_word_waiters(job.state);
    }
  }

  // Lets the runner end once its call (if any) returns; its job lives on with it.
  void abandon() {
    if (!job_) return;
    job_->quit.store(true);
    wake_word_waiters(job_->state);
    job_.reset();
  }

  std::shared_ptr<Job> job_;
};

MatchRunner& runner() {
  thread_local std::unique_ptr<MatchRunner> current;
  thread_local std::uint32_t owner = 0;
  // A forked child has no runner thread (its copy of the job may be in the middle of a call): it
  // leaves the copy untouched and starts its own.
  if (current && owner != current_process_id()) (void)current.release();
  if (!current || current->abandoned()) {
    current = std::make_unique<MatchRunner>();
    owner = current_process_id();
  }
  return *current;
}

// The library's answer for `text` from `start`, as one plain call under its default limits: on
// this thread where nothing can stop it, or where a lower limit keeps a short text's call short
// and the call stays within it; else on the runner, while the cancel flag is watched.
CallOutcome search(const std::shared_ptr<const LineRegex::Code>& code, std::string_view text, std::size_t start,
                   const std::atomic<bool>* cancel, MatchScratch& s) {
  if (!cancel) return outcome_of(match_once(code->plain, text, start, default_match_limit(), s), s);
  if (text.size() <= code->inline_bytes) {
    const auto per_attempt = INLINE_WORK_UNITS / static_cast<std::uint32_t>(std::max<std::size_t>(text.size(), 1));
    const auto limit = std::min(default_match_limit(), std::max(per_attempt, INLINE_MIN_LIMIT));
    const int rc = match_once(code->plain, text, start, limit, s);
    if (rc != PCRE2_ERROR_MATCHLIMIT || limit == default_match_limit()) return outcome_of(rc, s);
  }
  if (raised(cancel)) return CallOutcome{CANCELLED_RC, {0, 0}};
  const auto outcome = runner().run(code, text, start, *cancel);
  return outcome ? *outcome : CallOutcome{CANCELLED_RC, {0, 0}};
}

}  // namespace

Result<LineRegex> LineRegex::compile(std::string_view pattern, bool case_sensitive) {
  int error = 0;
  pcre2_code* plain = compile_pattern(pattern, case_sensitive, error);
  if (!plain) return fail(pcre2_message(error));
  auto holder = std::make_shared<Code>();
  holder->plain = plain;
  // Without JIT the interpreter serves the same pattern.
  pcre2_jit_compile(plain, PCRE2_JIT_COMPLETE);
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
  if (!s.data || !s.context) return fail("out of memory");
  if (raised(cancel)) return fail(REGEX_CANCELLED);
  const CallOutcome out = search(code_, text, start, cancel, s);
  if (out.rc >= 0) return Found{out.span};
  if (out.rc == PCRE2_ERROR_NOMATCH) return Found{};
  if (out.rc == CANCELLED_RC && raised(cancel)) return fail(REGEX_CANCELLED);
  return fail(pcre2_message(out.rc));
}

Result<LineRegex::LineScan> LineRegex::scan_lines(std::string_view lines, std::size_t start,
                                                  const std::atomic<bool>* cancel) const {
  MatchScratch& s = scratch();
  if (!s.data || !s.context) return fail("out of memory");
  if (raised(cancel)) return fail(REGEX_CANCELLED);
  // The lines that end within a short text's length from `start` (at least one line) are
  // searched in one call: a line's attempts stay in it, so each window of lines stands alone.
  std::size_t end = lines.size();
  if (cancel && end - start > code_->inline_bytes) {
    const std::size_t last = lines.rfind('\n', start + code_->inline_bytes - 1);
    end = (last == std::string_view::npos || last < start ? lines.find('\n', start) : last) + 1;
  }
  const CallOutcome out = search(code_, lines.substr(start, end - start), 0, cancel, s);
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
