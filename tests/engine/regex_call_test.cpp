// The long expression calls made in quarvex-regex-helper: a stopped search leaves nothing of them
// running, and a helper that cannot start or dies with a call is an error for that file, never
// "no match".
#include "engine/regex_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/content_query.h"
#include "engine/search_worker.h"
#include "support/polling.h"
#include "support/search_worker_run.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The helper's name as the system shows it (15 bytes).
const std::string HELPER_COMM = std::string(REGEX_HELPER_PROGRAM).substr(0, 15);

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Calls `visit` with each entry's path in `folder`. Entries of /proc come and go while it is
// read; an error there ends the listing instead of throwing out of a test that still holds a
// running thread.
template <typename Visit>
void for_each_entry(const fs::path& folder, Visit visit) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) visit(it->path());
}

// This process's threads whose names begin "quarvex-regex" (a runner thread, were there one).
std::vector<std::string> regex_threads() {
  std::vector<std::string> names;
  for_each_entry("/proc/self/task", [&](const fs::path& task) {
    const std::string name = first_line(task / "comm");
    if (name.starts_with("quarvex-regex")) names.push_back(name);
  });
  return names;
}

struct Child {
  pid_t pid;
  std::string comm;
  char state;  // 'R', 'S', 'Z'...
  unsigned long long cpu_ticks;
};

// Every child process of this one, zombies too.
std::vector<Child> children() {
  std::vector<Child> out;
  for_each_entry("/proc", [&](const fs::path& entry) {
    const std::string name = entry.filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) return;
    // One line; read through the stream, which turns a process gone meanwhile into an empty line
    // (an iterator over its buffer throws instead).
    const std::string stat = first_line(entry / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    std::string skip;
    rest >> state >> ppid;
    for (int field = 5; field < 14; ++field) rest >> skip;
    unsigned long long utime = 0, stime = 0;
    rest >> utime >> stime;
    if (ppid == ::getpid()) out.push_back({std::stoi(name), stat.substr(open + 1, close - open - 1), state, utime + stime});
  });
  return out;
}

std::vector<Child> helpers() {
  std::vector<Child> out;
  for (const Child& c : children()) {
    if (c.comm == HELPER_COMM) out.push_back(c);
  }
  return out;
}

std::string listing() {
  std::string out;
  for (const std::string& t : regex_threads()) out += "thread " + t + "\n";
  for (const Child& c : children()) out += "child " + std::to_string(c.pid) + " " + c.comm + " " + c.state + "\n";
  return out;
}

// A line that PCRE2 grinds on for hours with the expression GRINDING: 1 MB of a and b.
const char* GRINDING = "(a|b)*[cd]";
std::string grinding_line() {
  std::string line;
  for (std::size_t i = 0; line.size() < 1'000'000; ++i) line += (i * 7 / 3) % 2 ? 'a' : 'b';
  return line + "\n";
}

SearchOptions regex_search(const std::string& root) {
  SearchOptions options;
  options.roots = {root};
  options.content.enabled = true;
  options.content.mode = ContentMode::Regex;
  options.content.case_sensitive = true;
  options.content.pattern = GRINDING;
  return options;
}

const SearchCompleted* completion(const test_support::WorkerEvents& events) {
  return events.events.empty() ? nullptr : std::get_if<SearchCompleted>(&events.events.back());
}

// Three searches, as the window runs them, each stopped once its readers are inside their long
// calls: afterwards nothing of them is left, no thread and no process.
TEST(RegexHelper, StoppedSearchesLeaveNothingRunning) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string line = grinding_line();
  for (int i = 0; i < 8; ++i) folder.file("grind" + std::to_string(i) + ".txt", line);
  for (int search = 0; search < 3; ++search) {
    const auto at_work = [] { return regex_threads().size() + children().size(); };
    const std::size_t before = at_work();
    CancelFlag cancel = make_cancel_flag();
    test_support::WorkerEvents events;
    std::thread worker([&] { events = test_support::run_worker_collecting(regex_search(folder.path()), {}, cancel); });
    const bool under_way = test_support::wait_until([&] { return at_work() > before; }, seconds(60));
    cancel->store(true);
    worker.join();
    ASSERT_TRUE(under_way) << "search " << search << ": no long call began";
    const SearchCompleted* end = completion(events);
    ASSERT_NE(end, nullptr) << "search " << search;
    EXPECT_TRUE(end->progress.cancelled) << "search " << search;
    EXPECT_EQ(end->progress.counters.matches, 0u) << "search " << search;
  }
  EXPECT_TRUE(test_support::wait_until([] { return regex_threads().empty() && children().empty(); }, seconds(30)))
      << "left running:\n" << listing();
}

// A helper killed from outside in the middle of a call: that file counts as an error, another
// file is still answered, and the search is not cancelled.
TEST(RegexHelper, AHelperKilledDuringACallIsAnErrorForThatFile) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  folder.file("grind.txt", grinding_line());
  folder.file("found.txt", std::string(100'000, 'a') + "c\n");  // a long call that matches at once
  CancelFlag cancel = make_cancel_flag();
  test_support::WorkerEvents events;
  std::thread worker([&] { events = test_support::run_worker_collecting(regex_search(folder.path()), {}, cancel); });
  // The grinding call's helper is the one that keeps using CPU time (a tick is 10 ms).
  std::optional<pid_t> grinding;
  test_support::wait_until(
      [&] {
        for (const Child& c : helpers()) {
          if (c.cpu_ticks >= 30 && c.state != 'Z') grinding = c.pid;
        }
        return grinding.has_value();
      },
      seconds(60));
  // Still in its call, so not reaped yet: the pid is still the helper's.
  if (grinding) ::kill(*grinding, SIGKILL);
  else cancel->store(true);
  worker.join();
  ASSERT_TRUE(grinding.has_value()) << "no helper was seen at work:\n" << listing();
  const SearchCompleted* end = completion(events);
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(end->progress.cancelled);
  EXPECT_EQ(end->progress.counters.errors, 1u);
  const auto rows = events.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name(), "found.txt");
}

// A reader thread's long calls share one helper, which ends with the thread; a helper killed
// while it waits for work is replaced by the next call, which gets its answer.
TEST(RegexHelper, OneHelperServesAThreadAndEndsWithIt) {
  const auto regex = LineRegex::compile("(a|b)*c", true);
  ASSERT_TRUE(regex.ok());
  const std::string line = std::string(100'000, 'a') + "c";
  const std::atomic<bool> never{false};
  std::vector<std::vector<Child>> seen;
  std::vector<Result<bool>> answers;
  std::thread reader([&] {
    for (int call = 0; call < 4; ++call) {
      answers.push_back(regex->is_match(line, &never));
      seen.push_back(helpers());
      if (call == 1 && seen.back().size() == 1) {
        // Idle now (its answer is in): it is still unreaped, so the pid is its own.
        const pid_t idle = seen.back()[0].pid;
        ::kill(idle, SIGKILL);
        test_support::wait_until(
            [&] {
              for (const Child& c : helpers())
                if (c.pid == idle && c.state != 'Z') return false;
              return true;
            },
            seconds(30));
      }
    }
  });
  reader.join();
  ASSERT_EQ(answers.size(), 4u);
  for (std::size_t call = 0; call < answers.size(); ++call) {
    ASSERT_TRUE(answers[call].ok()) << "call " << call << ": " << answers[call].error();
    EXPECT_TRUE(*answers[call]) << "call " << call;
    ASSERT_EQ(seen[call].size(), 1u) << "call " << call;
  }
  EXPECT_EQ(seen[0][0].pid, seen[1][0].pid) << "the helper is reused";
  EXPECT_NE(seen[1][0].pid, seen[2][0].pid) << "the killed helper is replaced";
  EXPECT_EQ(seen[2][0].pid, seen[3][0].pid);
  EXPECT_TRUE(children().empty()) << "left after the thread ended:\n" << listing();
}

// Texts longer than the room the helper was started with, each longer than the last, matched at
// their far end: the room grows under the running helper, which reads each text whole.
TEST(RegexHelper, AHelperReadsTextsLongerThanItsRoomWhole) {
  const auto regex = LineRegex::compile("[ab]*c", true);
  ASSERT_TRUE(regex.ok());
  const std::atomic<bool> never{false};
  std::vector<Result<bool>> answers;
  std::vector<std::vector<Child>> seen;
  std::thread reader([&] {
    for (const std::size_t bytes : {100'000, 300'000, 5'000'000}) {
      answers.push_back(regex->is_match(std::string(bytes, 'a') + "c", &never));
      seen.push_back(helpers());
    }
  });
  reader.join();
  for (std::size_t call = 0; call < answers.size(); ++call) {
    ASSERT_TRUE(answers[call].ok()) << "call " << call << ": " << answers[call].error();
    EXPECT_TRUE(*answers[call]) << "call " << call;
    ASSERT_EQ(seen[call].size(), 1u) << "call " << call << ":\n" << listing();
    EXPECT_EQ(seen[call][0].pid, seen[0][0].pid) << "call " << call << ": the helper was replaced";
  }
}

// A child forked by a reader thread that has a helper, ending normally (its copy of the thread's
// objects destroyed) without a call of its own: the parent's helper is left alone and serves the
// parent's next call.
TEST(RegexHelper, AForkedChildLeavesItsParentsHelperAlone) {
  const auto regex = LineRegex::compile("(a|b)*c", true);
  ASSERT_TRUE(regex.ok());
  const std::string line = std::string(100'000, 'a') + "c";
  const std::atomic<bool> never{false};
  std::vector<Result<bool>> answers;
  std::vector<std::vector<Child>> seen;
  std::optional<test_support::ChildEnd> child_end;
  std::thread reader([&] {
    answers.push_back(regex->is_match(line, &never));
    seen.push_back(helpers());
    const pid_t child = ::fork();
    if (child == 0) std::exit(0);
    if (child < 0) return;
    child_end = test_support::wait_exit(child, seconds(60));
    answers.push_back(regex->is_match(line, &never));
    seen.push_back(helpers());
  });
  reader.join();
  ASSERT_TRUE(child_end.has_value()) << "no child could be forked";
  EXPECT_EQ(*child_end, 0);
  ASSERT_EQ(answers.size(), 2u);
  for (std::size_t call = 0; call < answers.size(); ++call) {
    ASSERT_TRUE(answers[call].ok()) << "call " << call << ": " << answers[call].error();
    EXPECT_TRUE(*answers[call]) << "call " << call;
    ASSERT_EQ(seen[call].size(), 1u) << "call " << call << ":\n" << listing();
  }
  EXPECT_EQ(seen[0][0].pid, seen[1][0].pid) << "the child ended its parent's helper";
  EXPECT_TRUE(children().empty()) << "left after the thread ended:\n" << listing();
}

// Without its helper beside the program, a long call is an error for that file and the short
// lines are still answered. This test runs again from a copy of its program in a folder of its
// own (in the build folder, where programs may run), where no helper lies beside it.
TEST(RegexHelper, WithoutItsHelperALongCallIsAnErrorForThatFile) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (fs::exists(self.parent_path() / REGEX_HELPER_PROGRAM)) {
    test_support::TempFolder alone(self.parent_path().string());
    ASSERT_TRUE(alone.ok());
    const fs::path copy = fs::path(alone.path()) / self.filename();
    fs::copy_file(self, copy);
    const std::string out = alone.path() + "/out.txt";
    const int code = test_support::run_program(
        {copy.string(), "--gtest_filter=RegexHelper.WithoutItsHelperALongCallIsAnErrorForThatFile"}, out,
        seconds(120));
    const std::string said = test_support::read_file(out);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
    return;
  }
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  folder.file("long.txt", std::string(100'000, 'a') + "c\n");
  folder.file("short.txt", "aaac\n");
  const test_support::WorkerEvents events =
      test_support::run_worker_collecting(regex_search(folder.path()), {}, make_cancel_flag());
  const SearchCompleted* end = completion(events);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->progress.counters.errors, 1u);
  const auto rows = events.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name(), "short.txt");

  const auto regex = LineRegex::compile(GRINDING, true);
  ASSERT_TRUE(regex.ok());
  const std::atomic<bool> never{false};
  const auto watched = regex->is_match(std::string(100'000, 'a') + "c", &never);
  ASSERT_FALSE(watched.ok());
  EXPECT_NE(watched.error().find(REGEX_HELPER_PROGRAM), std::string::npos) << watched.error();
  EXPECT_TRUE(children().empty()) << listing();
}

}  // namespace
}  // namespace quarvex
