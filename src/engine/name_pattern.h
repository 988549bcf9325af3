// NameFilter: the compiled name pattern and exclusion lists, tested against entry names, with the
// pattern-list tokenizer and the wildcard matcher behind them.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "engine/search_options.h"

namespace quarvex {

// Accepts every name.
struct NameFilterAll {};
// Accepts no name.
struct NameFilterNone {};
// A name containing at least one of the texts (lower-cased when compiled case-insensitive).
struct NameFilterContains {
  std::vector<std::string> texts;
};
// A name equal to at least one of the texts.
struct NameFilterExact {
  std::vector<std::string> texts;
};
// A name that at least one pattern matches as a whole ('*' any run, '?' one character).
struct NameFilterWildcard {
  std::vector<std::u32string> patterns;
};
// A compiled regular expression found anywhere in the name. Shared so filters stay copyable.
class CompiledNameRegex;
struct NameFilterRegex {
  std::shared_ptr<const CompiledNameRegex> regex;
};

using NameFilter = std::variant<NameFilterAll, NameFilterNone, NameFilterContains, NameFilterExact,
                                NameFilterWildcard, NameFilterRegex>;

Result<NameFilter> compile_name_filter(std::string_view pattern, NameMatchMode mode, bool case_sensitive,
                                       bool empty_means_none);
// One entry's name and, made when a filter first needs it, its lower-case mapping, so that the
// several filters one name meets fold it once.
class NameText {
 public:
  explicit NameText(std::string_view name) : name_(name) {}
  std::string_view raw() const { return name_; }
  std::string_view folded();

 private:
  std::string_view name_;
  std::optional<std::string> folded_;
};

// A name's answer: a regular expression that runs into the engine's limits on a name cannot tell,
// and the walk counts that as an error of the entry rather than as no match.
enum class NameTest { Rejected, Accepted, Error };

// `case_sensitive` is the flag the filter was compiled with. `name_matches` is true only for
// Accepted.
NameTest test_name_against_pattern(const NameFilter& filter, NameText& name, bool case_sensitive);
// Most searches name no pattern: that is answered without a call.
inline NameTest test_name(const NameFilter& filter, NameText& name, bool case_sensitive) {
  if (std::holds_alternative<NameFilterAll>(filter)) return NameTest::Accepted;
  return test_name_against_pattern(filter, name, case_sensitive);
}
bool name_matches(const NameFilter& filter, std::string_view name, bool case_sensitive);
// Most searches exclude nothing: that is answered without a call.
inline bool name_matches(const NameFilter& filter, NameText& name, bool case_sensitive) {
  return !std::holds_alternative<NameFilterNone>(filter) && test_name(filter, name, case_sensitive) == NameTest::Accepted;
}

// Splits at every ';', trims each piece of Unicode white space and drops the empty pieces.
std::vector<std::string> split_pattern_list(std::string_view text);

enum class WildcardForm { Wildcard, Auto };
// One list token as a wildcard pattern: the Wildcard form maps "*.*" to "*" and then lower-cases;
// the Auto form lower-cases, maps "*.*" to "*" and wraps a token without wildcards as "*token*".
std::u32string wildcard_token(std::string_view token, WildcardForm form, bool case_sensitive);

// Whole-name match of one pattern. Each star-free piece of the pattern is located once, left to
// right, so the time is bounded by the name length times the piece lengths, never exponential.
bool wildcard_match(std::u32string_view pattern, std::u32string_view name);

}  // namespace quarvex
