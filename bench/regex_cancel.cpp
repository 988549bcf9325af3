// How long a regex content test keeps running after its cancel flag goes up: one long line of
// the letter each expression backtracks over, the flag raised a little into the test, and the
// time from the flag to the test's return printed beside the time the test takes unstopped (some
// take many minutes: that run is stopped at CAP_MS and shown as more than it). Then what stopped
// searches leave behind, as the window runs and stops them: FILES files of one LINE_BYTES line of
// a and b, (a|b)*[cd], three searches each stopped after STOP_MS; after each stop, the threads
// named quarvex-regex* and the child processes left, the CPU time the process and its children
// used from 2 to 4 s after the stop (no search running then), and the memory held. Asserts
// nothing.
//
//   regex_cancel [LINE_BYTES] [DELAY_MS] [CAP_MS] [FILES] [STOP_MS]
//     defaults: a 1,000,000-byte line, the flag after 50 ms, the unstopped run cut at 5,000 ms,
//     16 files, stopped after 1,000 ms; CAP_MS 0 runs only the searches, FILES 0 only the lines
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "engine/channel.h"
#include "engine/content_matcher.h"
#include "engine/content_query.h"
#include "engine/result_row.h"
#include "engine/search_worker.h"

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
  // On a thread of its own, as a reader's: what it starts for its long calls ends with it.
  std::optional<Result<bool>> answer;
  Clock::time_point start, end;
  std::thread([&] {
    start = Clock::now();
    answer = match_content_stream(query, reader, cancel);
    end = Clock::now();
  }).join();
  const Result<bool>& r = *answer;
  if (raise.joinable()) raise.join();
  Run out;
  out.answer = !r.ok() ? r.error() : *r ? "match" : "no match";
  out.total_ms = ms_between(start, end);
  if (raised.load() < end) out.after_flag_ms = ms_between(raised.load(), end);
  return out;
}

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fields 14 to 17 of a /proc stat file (user, system, and waited-for children's user and system
// ticks), and its parent (field 4).
struct StatTimes {
  long long ppid = 0;
  double own = 0, children = 0;
};
StatTimes stat_times(const fs::path& stat_file) {
  const std::string stat = read_text(stat_file);
  const auto close = stat.rfind(')');
  StatTimes out;
  if (close == std::string::npos) return out;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks[4] = {};
  for (int n = 3; n <= 17 && rest >> field; ++n) {
    if (n == 4) out.ppid = std::atoll(field.c_str());
    if (n >= 14) ticks[n - 14] = std::atof(field.c_str());
  }
  const double per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.own = (ticks[0] + ticks[1]) / per_second;
  out.children = (ticks[2] + ticks[3]) / per_second;
  return out;
}

struct Leftovers {
  int regex_threads = 0;
  int children = 0;
  double cpu_seconds = 0;  // this process, its children reaped, and those still running
  double rss_mb = 0;       // this process and its children
};

Leftovers look_around() {
  Leftovers out;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
    if (read_text(task.path() / "comm").starts_with("quarvex-regex")) ++out.regex_threads;
  }
  const StatTimes self = stat_times("/proc/self/stat");
  out.cpu_seconds = self.own + self.children;
  const auto rss_of = [](const fs::path& status) {
    std::istringstream in(read_text(status));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0.0;
  };
  out.rss_mb = rss_of("/proc/self/status");
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const StatTimes child = stat_times(entry.path() / "stat");
    if (child.ppid != getpid()) continue;
    ++out.children;
    out.cpu_seconds += child.own;
    out.rss_mb += rss_of(entry.path() / "status");
  }
  return out;
}

// Three searches of `folder`, each stopped after `stop_ms` as the window stops one (the flag
// raised, the worker's events read to its end), and what each leaves behind.
void stopped_searches(const std::string& folder, int files, std::size_t bytes, int stop_ms) {
  std::printf("\n%d files of one %zu-byte line of a and b, (a|b)*[cd], each search stopped after %d ms\n", files,
              bytes, stop_ms);
  std::printf("%-6s %14s %10s %12s %22s %8s\n", "stop", "regex threads", "children", "stop ms", "CPU s, 2-4 s after", "RSS MB");
  SearchOptions options;
  options.roots = {folder};
  options.content.enabled = true;
  options.content.mode = ContentMode::Regex;
  options.content.case_sensitive = true;
  options.content.pattern = "(a|b)*[cd]";
  for (int stop = 1; stop <= 3; ++stop) {
    CancelFlag cancel = make_cancel_flag();
    auto [tx, rx] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
    std::thread worker([options, tx = std::move(tx), cancel]() mutable {
      run_search_worker(std::move(options), std::move(tx), cancel, {});
    });
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stop_ms));
      cancel->store(true);
    });
    const auto started = Clock::now();
    while (rx.recv()) {
    }
    stopper.join();
    worker.join();
    const auto stopped = started + std::chrono::milliseconds(stop_ms);
    const double stop_to_end = ms_between(stopped, Clock::now());
    std::this_thread::sleep_until(stopped + std::chrono::seconds(2));
    const Leftovers at_2 = look_around();
    std::this_thread::sleep_until(stopped + std::chrono::seconds(4));
    const Leftovers at_4 = look_around();
    std::printf("%-6d %14d %10d %12.1f %22.2f %8.0f\n", stop, at_4.regex_threads, at_4.children, stop_to_end,
                at_4.cpu_seconds - at_2.cpu_seconds, at_4.rss_mb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 50;
  const int cap_ms = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int files = argc > 4 ? std::atoi(argv[4]) : 16;
  const int stop_ms = argc > 5 ? std::atoi(argv[5]) : 1000;
  const struct {
    const char* pattern;
    char letter;
  } cases[] = {{"(a|b)*[cd]", 'a'},   {"(x|y)+[zw]", 'x'},    {"(a|aa)*[cd]", 'a'},
               {"^(a+)+[cd]", 'a'},   {"(\\w+\\s?)*[cd]", 'a'}, {"(.*a){12}[cd]", 'a'}};
  if (cap_ms > 0) std::printf("%zu-byte line, flag after %d ms, unstopped runs cut at %d ms\n", bytes, delay_ms, cap_ms);
  if (cap_ms > 0) std::printf("%-18s %12s %14s %16s  %s\n", "expression", "unstopped ms", "stopped ms", "after flag ms", "answer");
  for (const auto& c : cases) {
    if (cap_ms <= 0) break;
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

  if (files <= 0) return 0;
  std::string folder = (fs::temp_directory_path() / "quarvex-regex-cancel-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  std::string line;
  for (std::size_t i = 0; line.size() < bytes; ++i) line += (i * 7 / 3) % 2 ? 'a' : 'b';
  for (int i = 0; i < files; ++i) std::ofstream(fs::path(folder) / ("f" + std::to_string(i) + ".txt")) << line << "\n";
  stopped_searches(folder, files, bytes, stop_ms);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
