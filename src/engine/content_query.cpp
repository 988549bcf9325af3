#include "engine/content_query.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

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

constexpr std::uint32_t REGEX_MATCH_LIMIT = 10'000'000;
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 64 * 1024 * 1024;  // room for backtracking over 8 MiB lines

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
      pcre2_set_match_limit(context, REGEX_MATCH_LIMIT);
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

}  // namespace

struct LineRegex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Result<LineRegex> LineRegex::compile(std::string_view pattern, bool case_sensitive) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Lines are split at LF by the caller; a CR is an ordinary character to the expression.
  if (context) pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (!code) return fail(pcre2_message(error));
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves
  auto holder = std::make_shared<Code>();
  holder->code = code;
  LineRegex regex;
  regex.code_ = std::move(holder);
  return regex;
}

Result<std::optional<std::pair<std::size_t, std::size_t>>> LineRegex::find_at(
    std::string_view text, std::size_t start) const {
  MatchScratch& s = scratch();
  if (!s.data) return fail("out of memory");
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                             start, PCRE2_NO_UTF_CHECK, s.data, s.context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<std::pair<std::size_t, std::size_t>>{};
  if (rc < 0) return fail(pcre2_message(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.data);
  // \K in a lookahead can put the start after the end; keep the span well formed.
  const std::size_t begin = std::min(ovector[0], ovector[1]);
  return std::optional<std::pair<std::size_t, std::size_t>>{std::pair{begin, ovector[1]}};
}

Result<bool> LineRegex::is_match(std::string_view text) const {
  auto found = find_at(text, 0);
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
