#include "engine/name_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "engine/unicode_text.h"

namespace quarvex {

// Upper bound on the backtracking of one name match; names are short, so only a pathological
// expression ever reaches it, and then the name's answer is an error, not a silent no.
constexpr std::uint32_t NAME_REGEX_MATCH_LIMIT = 1'000'000;

class CompiledNameRegex {
 public:
  CompiledNameRegex(pcre2_code* code, pcre2_match_context* context) : code_(code), context_(context) {}
  ~CompiledNameRegex() {
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
  }
  CompiledNameRegex(const CompiledNameRegex&) = delete;
  CompiledNameRegex& operator=(const CompiledNameRegex&) = delete;

  NameTest find(std::string_view name) const {
    // One ovector pair is enough to learn whether there is a match; a rc of 0 (ovector too
    // small) still means a match. The block is per thread, so one filter serves many threads.
    thread_local MatchData data;
    if (!data.block) return NameTest::Error;
    // The engine checks the UTF-8 itself: a name that is not valid UTF-8 simply does not match.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data.block,
                         context_);
    if (rc >= 0) return NameTest::Accepted;
    if (rc == PCRE2_ERROR_NOMATCH || is_utf8_error(rc)) return NameTest::Rejected;
    // The match, depth or heap limit, the JIT stack or memory: the engine gave no answer.
    return NameTest::Error;
  }

 private:
  static bool is_utf8_error(int rc) { return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21; }

  struct MatchData {
    pcre2_match_data* block = pcre2_match_data_create(1, nullptr);
    ~MatchData() { pcre2_match_data_free(block); }
  };

  pcre2_code* code_;
  pcre2_match_context* context_;
};

namespace {

// The last line of an engine error description; a final line break is no line of its own.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t cut = text.find_last_of('\n');
  if (cut != std::string::npos) text.erase(0, cut + 1);
  return text;
}

Result<NameFilter> compile_regex(std::string_view pattern, bool case_sensitive) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (!case_sensitive) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                   &error_code, &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buffer[512];
    int len = pcre2_get_error_message(error_code, buffer, sizeof buffer);
    std::string text = len > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(len))
                               : std::string();
    std::string line = last_line(std::move(text));
    if (line.empty()) line = "invalid pattern";
    return fail("Invalid regular expression: " + line);
  }
  // JIT is an optimisation only: when it is not available the interpreter runs the same pattern.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context) pcre2_set_match_limit(context, NAME_REGEX_MATCH_LIMIT);
  return NameFilter(NameFilterRegex{std::make_shared<const CompiledNameRegex>(code, context)});
}

std::string fold(std::string_view text, bool case_sensitive) {
  return case_sensitive ? std::string(text) : to_lower_full(text);
}

bool char_fits(char32_t p, char32_t n) { return p == U'?' || p == n; }

// Whether the star-free `piece` matches `name` at `at` (the caller checks the length).
bool piece_at(std::u32string_view piece, std::u32string_view name, std::size_t at) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (!char_fits(piece[i], name[at + i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> split_pattern_list(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) tokens.emplace_back(piece);
    start = end + 1;
  }
  return tokens;
}

std::u32string wildcard_token(std::string_view token, WildcardForm form, bool case_sensitive) {
  std::string text;
  if (form == WildcardForm::Wildcard) {
    text = token == "*.*" ? std::string("*") : fold(token, case_sensitive);
  } else {
    text = fold(token, case_sensitive);
    if (text == "*.*") {
      text = "*";
    } else if (text.find_first_of("*?") == std::string::npos) {
      text = "*" + text + "*";
    }
  }
  return utf8_to_u32(text);
}

bool wildcard_match(std::u32string_view pattern, std::u32string_view name) {
  std::size_t first_star = pattern.find(U'*');
  if (first_star == std::u32string_view::npos) {
    return pattern.size() == name.size() && piece_at(pattern, name, 0);
  }
  std::size_t last_star = pattern.rfind(U'*');
  std::u32string_view head = pattern.substr(0, first_star);
  std::u32string_view tail = pattern.substr(last_star + 1);
  if (head.size() + tail.size() > name.size()) return false;
  if (!piece_at(head, name, 0)) return false;
  std::size_t tail_at = name.size() - tail.size();
  if (!piece_at(tail, name, tail_at)) return false;

  // The pieces between the first and the last star are placed leftmost, in order, inside the
  // part of the name that the head and the tail leave free. Leftmost placement is never worse
  // than any other, so no earlier choice has to be revisited.
  std::size_t pos = head.size();
  std::size_t p = first_star + 1;
  while (p < last_star) {
    std::size_t next_star = pattern.find(U'*', p);
    std::u32string_view piece = pattern.substr(p, next_star - p);
    p = next_star + 1;
    if (piece.empty()) continue;
    bool found = false;
    while (pos + piece.size() <= tail_at) {
      if (piece_at(piece, name, pos)) {
        found = true;
        break;
      }
      ++pos;
    }
    if (!found) return false;
    pos += piece.size();
  }
  return true;
}

Result<NameFilter> compile_name_filter(std::string_view pattern, NameMatchMode mode, bool case_sensitive,
                                       bool empty_means_none) {
  auto empty_filter = [&]() -> NameFilter {
    if (empty_means_none) return NameFilterNone{};
    return NameFilterAll{};
  };
  if (trim_white_space(pattern).empty()) return empty_filter();
  if (mode == NameMatchMode::Regex) return compile_regex(pattern, case_sensitive);

  std::vector<std::string> tokens = split_pattern_list(pattern);
  if (tokens.empty()) return empty_filter();

  switch (mode) {
    case NameMatchMode::Contains:
    case NameMatchMode::Exact: {
      std::vector<std::string> texts;
      texts.reserve(tokens.size());
      for (const std::string& token : tokens) texts.push_back(fold(token, case_sensitive));
      if (mode == NameMatchMode::Contains) return NameFilter(NameFilterContains{std::move(texts)});
      return NameFilter(NameFilterExact{std::move(texts)});
    }
    case NameMatchMode::Wildcard:
    case NameMatchMode::Auto:
    default: {
      WildcardForm form = mode == NameMatchMode::Wildcard ? WildcardForm::Wildcard : WildcardForm::Auto;
      std::vector<std::u32string> patterns;
      patterns.reserve(tokens.size());
      for (const std::string& token : tokens) patterns.push_back(wildcard_token(token, form, case_sensitive));
      return NameFilter(NameFilterWildcard{std::move(patterns)});
    }
  }
}

std::string_view NameText::folded() {
  if (!folded_) folded_ = to_lower_full(name_);
  return *folded_;
}

bool name_matches(const NameFilter& filter, std::string_view name, bool case_sensitive) {
  NameText text(name);
  return name_matches(filter, text, case_sensitive);
}

NameTest test_name_against_pattern(const NameFilter& filter, NameText& name, bool case_sensitive) {
  struct Visitor {
    NameText& name;
    bool case_sensitive;

    NameTest operator()(const NameFilterAll&) const { return NameTest::Accepted; }
    NameTest operator()(const NameFilterNone&) const { return NameTest::Rejected; }
    // The name as compared: itself when case-sensitive, else its lower-case mapping.
    std::string_view folded() const { return case_sensitive ? name.raw() : name.folded(); }
    NameTest operator()(const NameFilterContains& f) const {
      std::string_view text = folded();
      for (const std::string& part : f.texts) {
        if (text.find(part) != std::string_view::npos) return NameTest::Accepted;
      }
      return NameTest::Rejected;
    }
    NameTest operator()(const NameFilterExact& f) const {
      std::string_view text = folded();
      for (const std::string& whole : f.texts) {
        if (text == whole) return NameTest::Accepted;
      }
      return NameTest::Rejected;
    }
    NameTest operator()(const NameFilterWildcard& f) const {
      std::string_view text = folded();
      // Reused per thread: the walk tests every name, and most names are short.
      thread_local std::u32string chars;
      chars.clear();
      for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_utf8_char(text, pos));
      for (const std::u32string& pattern : f.patterns) {
        if (wildcard_match(pattern, chars)) return NameTest::Accepted;
      }
      return NameTest::Rejected;
    }
    NameTest operator()(const NameFilterRegex& f) const {
      return f.regex ? f.regex->find(name.raw()) : NameTest::Rejected;
    }
  };
  return std::visit(Visitor{name, case_sensitive}, filter);
}

}  // namespace quarvex
