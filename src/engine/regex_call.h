// One call of PCRE2 (the expression library) as the content search makes it, the same on a
// reader's own thread and in quarvex-regex-helper, the process that makes its long calls: the
// settings every call runs under, and a call as it lies in the room the two share.
#pragma once
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarvex {

// The helper's file name; it is built beside the programs, the tests and the benchmarks.
inline constexpr const char* REGEX_HELPER_PROGRAM = "quarvex-regex-helper";

inline constexpr std::uint32_t REGEX_HEAP_LIMIT_KIB = 64 * 1024;  // the interpreter's backtracking frames
inline constexpr std::size_t REGEX_JIT_STACK_START = 32 * 1024;
inline constexpr std::size_t REGEX_JIT_STACK_MAX = 64 * 1024 * 1024;  // room for backtracking over 8 MiB lines

// One match-data block, match context and JIT stack, reused for every call of a thread (or of the
// helper). Any of them may be null when memory ran out: check usable().
struct MatchScratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  MatchScratch() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(REGEX_JIT_STACK_START, REGEX_JIT_STACK_MAX, nullptr);
    if (context) {
      pcre2_set_heap_limit(context, REGEX_HEAP_LIMIT_KIB);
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

  bool usable() const { return data && context; }
};

// The library's own default match limit.
inline std::uint32_t default_match_limit() {
  static const std::uint32_t limit = [] {
    std::uint32_t value = 10'000'000;
    pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &value);
    return value;
  }();
  return limit;
}

// One plain call over `text` (valid UTF-8) from `start`, under `match_limit` (the library's
// default, or a lower one; the expression's own (*LIMIT_MATCH) still applies).
inline int match_once(const pcre2_code* code, std::string_view text, std::size_t start, std::uint32_t match_limit,
                      MatchScratch& s) {
  pcre2_set_match_limit(s.context, match_limit);
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, PCRE2_NO_UTF_CHECK,
                     s.data, s.context);
}

// A call handed to the helper, at the start of the room's payload; the serialized expression and
// the text lie further on in the room, at the offsets given from the payload's start. The reader
// writes the call; the helper writes the answer.
struct RegexRoomCall {
  std::uint64_t code_id;     // the expression: a helper holding another decodes this one first
  std::uint64_t code_at;     // pcre2_serialize_encode's bytes of it
  std::uint64_t code_bytes;
  std::uint32_t jit;         // it was JIT-compiled for the reader: the helper's must be too
  std::uint32_t unused;
  std::uint64_t text_at;
  std::uint64_t text_bytes;
  std::uint64_t start;
  // The answer: pcre2_match's return code, and on a match its span (ovector[0], ovector[1]).
  std::int64_t rc;
  std::uint64_t match_begin;
  std::uint64_t match_end;
};

}  // namespace quarvex
