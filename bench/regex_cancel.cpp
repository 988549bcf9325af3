// How long a regex content test keeps running after its cancel flag goes up: one long line of
// the letter each expression backtracks over, the flag raised a little into the test, and the
// time from the flag to the test's return printed beside the time the test takes unstopped (some
// take many minutes: that run is stopped at CAP_MS and shown as more than it). Asserts nothing.
//
//   regex_cancel [LINE_BYTES] [DELAY_MS] [CAP_MS]
//     defaults: a 1,000,000-byte line, the flag after 50 ms, the unstopped run cut at 5,000 ms
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/content_matcher.h"
#include "engine/content_query.h"

namespace {

using namespace quarvex;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The test of `line` + LF, stopped after `delay_ms` when that is not negative: its answer, the
// whole time and the time after the flag went up.
struct Run {
  std::string answer;
  double total_ms = 0;
  double after_flag_ms = -1;
};

Run run(const ContentQuery& query, const std::string& text, int delay_ms) {
  std::size_t pos = 0;
  const ContentReader reader = [&](char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, text.size() - pos);
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return ReadOutcome{n, std::nullopt};
  };
  std::atomic<bool> cancel{false};
  std::atomic<Clock::time_point> raised{Clock::time_point::max()};
  std::thread raise;
  if (delay_ms >= 0) {
    raise = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      raised = Clock::now();
      cancel = true;
    });
  }
  const auto start = Clock::now();
  const Result<bool> r = match_content_stream(query, reader, cancel);
  const auto end = Clock::now();
  if (raise.joinable()) raise.join();
  Run out;
  out.answer = !r.ok() ? r.error() : *r ? "match" : "no match";
  out.total_ms = ms_between(start, end);
  if (raised.load() < end) out.after_flag_ms = ms_between(raised.load(), end);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 50;
  const int cap_ms = argc > 3 ? std::atoi(argv[3]) : 5000;
  const struct {
    const char* pattern;
    char letter;
  } cases[] = {{"(a|b)*[cd]", 'a'},   {"(x|y)+[zw]", 'x'},    {"(a|aa)*[cd]", 'a'},
               {"^(a+)+[cd]", 'a'},   {"(\\w+\\s?)*[cd]", 'a'}, {"(.*a){12}[cd]", 'a'}};
  std::printf("%zu-byte line, flag after %d ms, unstopped runs cut at %d ms\n", bytes, delay_ms, cap_ms);
  std::printf("%-18s %12s %14s %16s  %s\n", "expression", "unstopped ms", "stopped ms", "after flag ms", "answer");
  for (const auto& c : cases) {
    ContentOptions options;
    options.enabled = true;
    options.pattern = c.pattern;
    options.mode = ContentMode::Regex;
    options.case_sensitive = true;
    options.encoding = TextEncoding::Utf8;
    const auto query = compile_content_query(options);
    if (!query.ok() || !*query) return 1;
    const std::string text = std::string(bytes, c.letter) + "\n";
    const Run whole = run(**query, text, cap_ms);
    const Run stopped = run(**query, text, delay_ms);
    char unstopped[32];
    if (whole.after_flag_ms >= 0) std::snprintf(unstopped, sizeof unstopped, "> %d", cap_ms);
    else std::snprintf(unstopped, sizeof unstopped, "%.1f", whole.total_ms);
    std::printf("%-18s %12s %14.1f %16.1f  %s / %s\n", c.pattern, unstopped, stopped.total_ms,
                stopped.after_flag_ms, whole.after_flag_ms >= 0 ? "(cut)" : whole.answer.c_str(),
                stopped.answer.c_str());
  }
  return 0;
}
