// Runs the built quarvex-cli on fixture trees and checks stdout, stderr and the exit code apart.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "engine/channel.h"
#include "engine/export.h"
#include "engine/search_worker.h"
#include "platform/file_replace.h"
#include "support/output_ends.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::OutputEnds;
using test_support::read_file;

// The console program under test: the build's own, or a copy that a run as another user can reach.
const std::string CLI =
    std::getenv("QUARVEX_CLI") ? std::getenv("QUARVEX_CLI") : QUARVEX_BUILD_DIR "/quarvex-cli";

struct RunResult {
  std::string out;
  std::string err;
  test_support::ChildEnd code;  // compares equal to the exit code only when the program exited
};

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// Starts `argv` (a path, not looked up) with standard input on /dev/null and standard output and
// error on `out` and `err`.
pid_t spawn_onto(const std::vector<std::string>& argv, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// With `no_reader_on_out` / `no_reader_on_err` the read end of that pipe is closed before the
// program starts, so its first write there meets a pipe nobody reads.
Spawned spawn(const std::vector<std::string>& argv, bool no_reader_on_out = false,
              bool no_reader_on_err = false) {
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  if (no_reader_on_out) {
    ::close(out[0]);
    out[0] = -1;
  }
  if (no_reader_on_err) {
    ::close(err[0]);
    err[0] = -1;
  }
  Spawned s;
  s.pid = spawn_onto(argv, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  s.out_fd = out[0];
  s.err_fd = err[0];
  return s;
}

RunResult collect(Spawned s) {
  RunResult r;
  pollfd fds[2] = {{s.out_fd, POLLIN, 0}, {s.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = (s.out_fd >= 0) + (s.err_fd >= 0);
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  r.code = test_support::wait_child(s.pid);
  return r;
}

RunResult run(std::vector<std::string> args) {
  args.insert(args.begin(), CLI);
  return collect(spawn(args));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  auto out = lines(text);
  std::sort(out.begin(), out.end());
  return out;
}

void write_file(const fs::path& path, const std::string& bytes, std::int64_t mtime = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  if (mtime != 0) {
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// A fresh folder per fixture, removed when the fixture ends.
class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    base_ = folder_.path();
    root_ = base_ / "tree";
    // Sizes, times, names, types and folders all differ, so each sort column has one answer.
    write_file(root_ / "alpha.txt", "alpha has a needle inside\n", 1'600'000'000);
    write_file(root_ / "Beta.LOG", "no match here, only hay\n", 1'500'000'000);
    write_file(root_ / "zeta.md", "needle\n", 1'700'000'000);
    write_file(root_ / "src" / "gamma.txt", "gamma gamma gamma gamma gamma gamma\n", 1'650'000'000);
    write_file(root_ / "src" / "deep" / "delta.cpp", "int needle = 1;\n", 1'550'000'000);
    write_file(root_ / "src" / "deep" / "deeper" / "Epsilon.TXT", "caf\xc3\xa9 needle\n",
               1'450'000'000);
    write_file(root_ / "skip" / "omega.txt", "needle in a skipped folder\n", 1'400'000'000);
    write_file(root_ / "skip" / "inner" / "theta.log", "x\n", 1'420'000'000);
  }
  std::string root() const { return root_.string(); }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }

  // The fixture's entries as `find` lists them with the given tests.
  std::vector<std::string> find(std::vector<std::string> tests) const {
    std::vector<std::string> args = {"/usr/bin/find", root()};
    args.insert(args.end(), tests.begin(), tests.end());
    return sorted_lines(collect(spawn(args)).out);
  }

  const test_support::TempFolder folder_;
  fs::path base_;
  fs::path root_;
};

TEST_F(CliFixture, ExitCodesAndTheirStreams) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int code;
    std::function<void(const RunResult&)> check;
  };
  const std::string missing = (base_ / "missing").string();
  const std::vector<Case> cases = {
      {"matches", {"--path", root(), "--name", "alpha.txt", "--match", "exact"}, 0,
       [&](const RunResult& r) {
         EXPECT_EQ(r.out, path("alpha.txt") + "\n");
         EXPECT_TRUE(r.err.starts_with("Search completed. 1 matches | ")) << r.err;
         EXPECT_TRUE(r.err.ends_with(" | 13 scanned | 0 skipped links | 0 errors\n")) << r.err;
       }},
      {"no matches", {"--path", root(), "--name", "nothing-like-this"}, 1,
       [](const RunResult& r) { EXPECT_EQ(r.out, ""); }},
      {"no matches counted", {"--path", root(), "--name", "nothing-like-this", "--count"}, 1,
       [](const RunResult& r) { EXPECT_EQ(r.out, "0\n"); }},
      {"refused command line", {"--path", root(), "--bogus"}, 2,
       [](const RunResult& r) {
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(r.err, "Quarvex: Unknown option: --bogus\nUse --help for usage.\n");
       }},
      {"argument that is not UTF-8", {"--path", root(), "--name", "caf\xe9"}, 2,
       [](const RunResult& r) {
         EXPECT_EQ(r.err, "Quarvex: Arguments must be valid Unicode.\nUse --help for usage.\n");
       }},
      {"engine validation", {"--path", root(), "--min-size", "5", "--max-size", "4"}, 2,
       [](const RunResult& r) {
         EXPECT_EQ(r.err, "Quarvex: File size range: minimum exceeds maximum.\n"
                          "Use --help for usage.\n");
       }},
      {"help", {}, 0,
       [](const RunResult& r) {
         EXPECT_EQ(r.out, cli_help_text() + "\n");
         EXPECT_EQ(r.err, "");
       }},
      {"version", {"-V"}, 0, [](const RunResult& r) { EXPECT_EQ(r.out, "Quarvex 1.0.0\n"); }},
      {"unreadable location", {"--path", missing, "--path", root(), "--name", "zeta.md"}, 3,
       [&](const RunResult& r) {
         EXPECT_EQ(r.out, path("zeta.md") + "\n");
         const auto err = lines(r.err);
         ASSERT_EQ(err.size(), 3u) << r.err;
         EXPECT_EQ(err[0], "Quarvex: Cannot access " + missing +
                               ": No such file or directory (os error 2); 1 search location(s) "
                               "failed. Other results may be incomplete.");
         EXPECT_TRUE(err[1].starts_with("Search completed. 1 matches")) << err[1];
         EXPECT_EQ(err[2], "Quarvex: search incomplete (1 errors); results may be partial.");
       }},
      {"silent keeps the warning and the incomplete line",
       {"--path", missing, "--path", root(), "--count", "--silent"}, 3,
       [&](const RunResult& r) {
         EXPECT_EQ(r.out, "13\n");  // eight files, five folders
         const auto err = lines(r.err);
         ASSERT_EQ(err.size(), 2u) << r.err;
         EXPECT_TRUE(err[0].starts_with("Quarvex: Cannot access ")) << err[0];
         EXPECT_EQ(err[1], "Quarvex: search incomplete (1 errors); results may be partial.");
       }},
      {"export destination exists", {"--path", root(), "--json", path("zeta.md")}, 4,
       [&](const RunResult& r) {
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(r.err, "Quarvex: Export destination already exists: " + path("zeta.md") + "\n");
       }},
      {"export destination exists as a folder", {"--path", root(), "--csv", path("src")}, 4,
       [&](const RunResult& r) {
         EXPECT_EQ(r.err, "Quarvex: Export destination already exists: " + path("src") + "\n");
       }},
      {"export file cannot be created", {"--path", root(), "--txt", missing + "/out.txt"}, 4,
       [&](const RunResult& r) {
         EXPECT_EQ(r.err, "Quarvex: Cannot create " + missing +
                              "/out.txt: No such file or directory (os error 2)\n");
       }},
      // These are found before the search: no summary, and the unreadable location is never met.
      {"export destination ending in a slash", {"--path", missing, "--csv", missing + "/"}, 4,
       [&](const RunResult& r) {
         EXPECT_EQ(r.err, "Quarvex: Cannot create " + missing + "/: Is a directory (os error 21)\n");
       }},
      {"export file name too long", {"--path", missing, "--csv", path(std::string(300, 'x'))}, 4,
       [&](const RunResult& r) {
         EXPECT_EQ(r.err, "Quarvex: Cannot create " + path(std::string(300, 'x')) +
                              ": File name too long (os error 36)\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    c.check(r);
  }
}

TEST_F(CliFixture, StreamCountAndSilent) {
  const RunResult all = run({"--path", root(), "--silent"});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(sorted_lines(all.out), find({"-mindepth", "1"}));

  const RunResult count = run({"--path", root(), "--files-only", "--count"});
  EXPECT_EQ(count.code, 0);
  EXPECT_EQ(count.out, "8\n");
  EXPECT_EQ(lines(count.err).size(), 1u) << count.err;  // only the summary
}

TEST_F(CliFixture, SortedOutputOnEveryColumn) {
  auto sorted = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--path", root(), "--files-only", "--silent"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    for (const std::string& line : lines(r.out)) names.push_back(fs::path(line).filename());
    return names;
  };
  using Names = std::vector<std::string>;
  const Names by_name = {"alpha.txt", "Beta.LOG",  "delta.cpp", "Epsilon.TXT",
                         "gamma.txt", "omega.txt", "theta.log", "zeta.md"};
  EXPECT_EQ(sorted({"--sort", "name"}), by_name);
  EXPECT_EQ(sorted({"--descending"}), Names(by_name.rbegin(), by_name.rend()));
  // Types compare lower-cased; equal types fall back to the name.
  EXPECT_EQ(sorted({"--sort", "type"}),
            (Names{"delta.cpp", "Beta.LOG", "theta.log", "zeta.md", "alpha.txt", "Epsilon.TXT",
                   "gamma.txt", "omega.txt"}));
  EXPECT_EQ(sorted({"--sort", "type", "--descending"}),
            (Names{"alpha.txt", "Epsilon.TXT", "gamma.txt", "omega.txt", "zeta.md", "Beta.LOG",
                   "theta.log", "delta.cpp"}));
  EXPECT_EQ(sorted({"--sort", "location"}),
            (Names{"alpha.txt", "Beta.LOG", "zeta.md", "omega.txt", "theta.log", "gamma.txt",
                   "delta.cpp", "Epsilon.TXT"}));
  // Descending reverses the locations; rows of one folder still come by name, ascending.
  EXPECT_EQ(sorted({"--sort", "LOCATION", "--descending"}),
            (Names{"Epsilon.TXT", "delta.cpp", "gamma.txt", "theta.log", "omega.txt", "alpha.txt",
                   "Beta.LOG", "zeta.md"}));
  const Names by_size = {"theta.log", "zeta.md", "Epsilon.TXT", "delta.cpp",
                         "Beta.LOG",  "alpha.txt", "omega.txt", "gamma.txt"};
  EXPECT_EQ(sorted({"--sort", "size"}), by_size);
  EXPECT_EQ(sorted({"--sort", "size", "--descending"}), Names(by_size.rbegin(), by_size.rend()));
  const Names by_time = {"omega.txt", "theta.log", "Epsilon.TXT", "Beta.LOG",
                         "delta.cpp", "alpha.txt", "gamma.txt",   "zeta.md"};
  EXPECT_EQ(sorted({"--sort", "modified"}), by_time);
  EXPECT_EQ(sorted({"--sort", "modified", "--descending"}), Names(by_time.rbegin(), by_time.rend()));
}

// What the engine's writer produces for the same search, sorted the same way.
class StringOutput final : public ExportOutput {
 public:
  Status write(std::string_view bytes) override {
    text.append(bytes);
    return ok_status();
  }
  Status flush() override { return ok_status(); }
  std::string text;
};

std::string engine_export(const CliOptions& options) {
  auto [sender, receiver] = make_channel<SearchEvent>(0);
  run_search_worker(options.search, std::move(sender), make_cancel_flag(), {});
  std::vector<ResultRow> rows;
  while (auto event = receiver.recv()) {
    if (auto* batch = std::get_if<SearchBatch>(&*event)) {
      for (ResultRow& row : batch->rows) rows.push_back(std::move(row));
    }
  }
  const auto order =
      sorted_row_order(rows, options.order == OutputOrder::Ascending, options.sort_column);
  StringOutput out;
  EXPECT_TRUE(write_export_file(out, *options.export_format, resolve_delimiter(options.delimiter),
                                rows, order)
                  .ok());
  return out.text;
}

TEST_F(CliFixture, ExportFilesMatchTheEngineWriter) {
  const std::vector<std::vector<std::string>> exports = {
      {"--csv", "out.csv"},
      {"--csv", "semi.csv", "--delimiter", "semicolon"},
      {"--csv", "tab.csv", "--delimiter", "tab", "--sort", "size", "--descending"},
      {"--txt", "out.txt", "--sort", "modified"},
      {"--json", "out.json", "--files-only"},
      {"--html", "out.html", "--sort", "type", "--descending"},
      {"--json", "empty.json", "--name", "nothing-like-this"},
  };
  for (const auto& extra : exports) {
    std::vector<std::string> args = {"--path", root()};
    args.insert(args.end(), extra.begin(), extra.end());
    args[3] = (base_ / args[3]).string();
    SCOPED_TRACE(args[2]);
    const RunResult r = run(args);
    auto parsed = parse_cli_arguments(args);
    ASSERT_TRUE(parsed.ok());
    const std::string expected = engine_export(parsed->options);
    const std::string matches = args.back() == "nothing-like-this" ? "0" : "";
    EXPECT_EQ(r.code, matches == "0" ? 1 : 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Exported "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(args[3]), expected);
  }
  // An export without --sort lists rows by name, ascending.
  const auto csv = lines(read_file((base_ / "out.csv").string()));
  ASSERT_GE(csv.size(), 3u);
  EXPECT_TRUE(csv[1].starts_with("alpha.txt,TXT,")) << csv[1];
  EXPECT_TRUE(csv[2].starts_with("Beta.LOG,LOG,")) << csv[2];
  const RunResult silent = run({"--path", root(), "--silent", "--txt", (base_ / "s.txt").string()});
  EXPECT_EQ(silent.err, "");
  EXPECT_EQ(silent.code, 0);
}

TEST_F(CliFixture, AgreesWithFindAndGrep) {
  struct Case {
    const char* why;
    std::vector<std::string> quarvex;
    std::vector<std::string> find;
  };
  const std::vector<Case> cases = {
      {"wildcard, any case", {"--name", "*.txt", "--match", "wildcard"},
       {"-mindepth", "1", "-iname", "*.txt"}},
      {"case-sensitive wildcard", {"--name", "*.txt", "--match", "wildcard", "--case-sensitive"},
       {"-mindepth", "1", "-name", "*.txt"}},
      {"contains, any case", {"--name", "TA", "--match", "contains"},
       {"-mindepth", "1", "-iname", "*ta*"}},
      {"direct children", {"--no-recursion"}, {"-mindepth", "1", "-maxdepth", "1"}},
      {"depth 1", {"--depth", "1"}, {"-mindepth", "1", "-maxdepth", "2"}},
      {"files only", {"--files-only"}, {"-mindepth", "1", "-type", "f"}},
      {"folders only", {"--folders-only"}, {"-mindepth", "1", "-type", "d"}},
      {"excluded folder and files",
       {"--exclude-folders", "skip", "--exclude-files", "*.log"},
       {"-mindepth", "1", "(", "-name", "skip", "-prune", ")", "-o", "!", "-iname", "*.log",
        "-print"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = {"--path", root(), "--silent"};
    args.insert(args.end(), c.quarvex.begin(), c.quarvex.end());
    const RunResult r = run(args);
    EXPECT_LE(r.code, 1) << r.err;
    EXPECT_EQ(sorted_lines(r.out), find(c.find));
  }
  const RunResult content =
      run({"--path", root(), "--silent", "--contains", "needle", "--content-case-sensitive"});
  EXPECT_EQ(content.code, 0) << content.err;
  const auto grep = sorted_lines(collect(spawn({"/usr/bin/grep", "-rlF", "needle", root()})).out);
  EXPECT_EQ(grep.size(), 5u);
  EXPECT_EQ(sorted_lines(content.out), grep);
}

// Enough paths to overflow a pipe several times over.
class BigTreeFixture : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    const std::string filler(60, 'f');
    for (int d = 0; d < 20; ++d) {
      const fs::path dir = root_ / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int i = 0; i < 250; ++i) {
        std::ofstream(dir / (filler + std::to_string(i) + ".dat")) << "x";
      }
    }
  }
};

TEST_F(BigTreeFixture, ClosedOutputPipeIsAnOutputError) {
  const std::string script = "\"$0\" --path \"$1\" | head -1 >/dev/null; exit ${PIPESTATUS[0]}";
  const RunResult r = collect(spawn({"/bin/bash", "-c", script, CLI, root()}));
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Quarvex: Broken pipe (os error 32)\n");
}

// Held up by a reader that waits, the run takes longer than a second, so progress lines come
// (each a line of its own, before the summary); their texts and the summary's are exact.
TEST_F(BigTreeFixture, ProgressAndSummaryLines) {
  Spawned s = spawn({CLI, "--path", root()});
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const RunResult r = collect(s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 5033u);  // 13 fixture entries, 20 folders, 5000 files
  const auto err = lines(r.err);
  ASSERT_GE(err.size(), 2u) << r.err;
  const std::regex progress(R"(Searching\.\.\. \d+ scanned \| \d+ matches \| 0 errors)");
  for (std::size_t i = 0; i + 1 < err.size(); ++i) {
    EXPECT_TRUE(std::regex_match(err[i], progress)) << err[i];
  }
  const std::regex summary(
      R"(Search completed\. 5033 matches \| \d+\.\d\ds \| 5033 scanned \| 0 skipped links \| 0 errors)");
  EXPECT_TRUE(std::regex_match(err.back(), summary)) << err.back();
}

// Ctrl+C is SIGINT and Ctrl+Break SIGQUIT; both cancel alike.
TEST_F(BigTreeFixture, InterruptWhileBlockedOnAFullPipe) {
  for (int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    Spawned s = spawn({CLI, "--path", root()});
    // Nobody reads standard output yet: the program fills the pipe and blocks in a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_GT(s.pid, 0) << "the program did not start";  // kill(-1) would signal every process
    ASSERT_EQ(::kill(s.pid, signal), 0);
    const RunResult r = collect(s);
    EXPECT_EQ(r.code, 130);
    EXPECT_TRUE(r.err.ends_with("Quarvex: cancelled.\n") ||
                r.err.ends_with("Quarvex: search cancelled.\n"))
        << r.err;
    // Whatever reached standard output is whole lines of real paths.
    const auto out = lines(r.out);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), 5009u);
    for (const std::string& line : out) {
      ASSERT_TRUE(line.starts_with(root())) << line;
    }
    EXPECT_TRUE(r.out.ends_with("\n"));
  }
}

// A signal at any moment of a run that keeps its rows (walk, sort, output or export) ends it
// either complete or cancelled with 128 + the signal number: never with another code, with a part
// of an export left, or with a line cut short. An export finished just before the signal stays,
// as its line said.
TEST_F(BigTreeFixture, ASignalAtAnyMomentOfAKeptRunEndsItWholeOrCancelled) {
  const fs::path out = base_ / "out.csv";
  const std::size_t paths = 5033, export_lines = paths + 1;  // and a heading
  const std::vector<std::vector<std::string>> runs = {{"--sort", "name"}, {"--csv", out.string()}};
  for (const auto& options : runs) {
    const bool exports = options.front() == "--csv";
    for (int signal : {SIGINT, SIGTERM}) {
      for (int delay_ms : {0, 15, 40, 80, 160, 320}) {
        SCOPED_TRACE(options.front() + ", signal " + std::to_string(signal) + " after " + std::to_string(delay_ms) + " ms");
        std::vector<std::string> args = {CLI, "--path", root()};
        args.insert(args.end(), options.begin(), options.end());
        Spawned s = spawn(args);
        ASSERT_GT(s.pid, 0) << "the program did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(s.pid, signal);
        const RunResult r = collect(s);
        const bool exported = fs::exists(fs::symlink_status(out));
        if (exported) {
          EXPECT_EQ(lines(read_file(out.string())).size(), export_lines);
          EXPECT_NE(r.err.find("Exported " + std::to_string(paths) + " results to "), std::string::npos) << r.err;
        }
        if (r.code == 0) {
          EXPECT_EQ(exported, exports);
          EXPECT_EQ(lines(r.out).size(), exports ? 0 : paths);
        } else {
          const bool killed = r.code.how == test_support::ChildEnd::How::Signalled && r.code.value == signal;
          EXPECT_TRUE(r.code == (signal == SIGINT ? 130 : 128 + signal) || killed) << r.code << ": " << r.err;
          // Before its handlers are in place the signal ends the program as it ends any other.
          EXPECT_TRUE(r.err.empty() || r.err.ends_with("cancelled.\n")) << r.err;
        }
        EXPECT_TRUE(r.out.empty() || r.out.ends_with("\n"));
        for (const std::string& line : lines(r.out)) ASSERT_TRUE(line.starts_with(root())) << line;
        std::vector<std::string> left = sorted_lines(collect(spawn({"/bin/ls", "-A", base_.string()})).out);
        std::erase(left, "out.csv");
        EXPECT_EQ(left, std::vector<std::string>{"tree"});
        fs::remove(out);
      }
    }
  }
}

// An export made inside a PID namespace, where this process's id names nobody, leaves this
// process's pending file in the same folder alone: the file's lock, not its process id, says that
// its writer lives.
TEST_F(CliFixture, AnExportInAnotherPidNamespaceLeavesALiveWritersFile) {
  if (geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
  const fs::path shared = base_ / "shared";
  fs::create_directory(shared);
  DestinationFolder folder;
  ASSERT_FALSE(folder.open_for((shared / "ours.csv").string()).has_value());
  PendingFile ours;
  ASSERT_FALSE(ours.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
  const std::string hidden = fs::path(ours.hidden_path()).filename().string();
  const RunResult r = collect(spawn({"/usr/bin/unshare", "-p", "-f", "--mount-proc", CLI, "--path", root(),
                                     "--csv", (shared / "theirs.csv").string(), "--silent"}));
  if (r.code != 0 && r.err.find("unshare") != std::string::npos) GTEST_SKIP() << "no PID namespace here: " << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sorted_lines(collect(spawn({"/bin/ls", "-A", shared.string()})).out),
            (std::vector<std::string>{hidden, "theirs.csv"}));
}

// SIGTERM and SIGHUP cancel the run like Ctrl+C, with 128 + the signal number, and an export
// in the making never appears. The search reads a large sparse file, so it is still running.
// A content search holds folders open for its readers besides the walker's own: under a low
// descriptor limit the two must share it, or folders fail to open and whole subtrees go missing.
TEST_F(CliFixture, ContentSearchOfADeepTreeUnderALowDescriptorLimitLosesNothing) {
  int fd = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(mkdirat(fd, "deep", 0755), 0);
  int level = openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(fd);
  for (int i = 0; i < 1500; ++i) {
    const int file = openat(level, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(file, "a needle\n", 9), 9);
    close(file);
    ASSERT_EQ(mkdirat(level, "d", 0755), 0);
    const int next = openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(level);
    level = next;
  }
  close(level);
  for (const char* limit : {"64", "24"}) {
    SCOPED_TRACE(limit);
    const RunResult r = collect(spawn({"/bin/sh", "-c", std::string("ulimit -n ") + limit + " && exec \"$0\" \"$@\"", CLI,
                                       "--path", (base_ / "deep").string(), "--contains", "needle", "--files-only"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 1500u);
    EXPECT_NE(r.err.find("1500 matches"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 0 errors"), std::string::npos) << r.err;
  }
}

// An export destination deeper than PATH_MAX is written like any other: the walk already reaches
// such folders, so the export must too.
TEST_F(CliFixture, ExportIntoAFolderDeeperThanPathMax) {
  const std::string long_name(200, 'd');
  std::string deep = base_.string();
  int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
    const int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    deep += "/" + long_name;
  }
  ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
  const std::string destination = deep + "/out.csv";
  const RunResult r = run({"--path", root(), "--csv", destination});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Exported "), std::string::npos) << r.err;
  const int file = openat(fd, "out.csv", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0) << "no export in the deep folder";
  char head[16] = {};
  EXPECT_GT(read(file, head, sizeof head - 1), 0);
  close(file);
  // The existence check sees it there too.
  const RunResult again = run({"--path", root(), "--csv", destination});
  EXPECT_NE(again.code, 0);
  EXPECT_NE(again.err.find("Export destination already exists"), std::string::npos) << again.err;
  close(fd);
}

TEST_F(CliFixture, ExportIntoAFolderThatTakesNoNewFilesIsRefusedBeforeTheSearchWhenNotPrivileged) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const fs::path closed = base_ / "closed";
  fs::create_directories(closed);
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  const std::string destination = (closed / "out.csv").string();
  const RunResult r = run({"--path", (base_ / "missing").string(), "--csv", destination});
  chmod(closed.c_str(), 0755);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Quarvex: Cannot create " + destination + ": Permission denied (os error 13)\n");
}

TEST_F(CliFixture, TerminateAndHangUpCancelAndLeaveNoExport) {
  const fs::path big = root_ / "src" / "sparse.bin";
  { std::ofstream(big, std::ios::binary) << "x"; }
  // Large enough to outlast the wait also once the first run left the part it read cached
  // (8 GiB read in a fifth of a second then).
  fs::resize_file(big, std::uintmax_t{1} << 40);
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path out = base_ / "out.csv";
    Spawned s = spawn({CLI, "--path", root(), "--contains", "needle", "--include-binary", "--csv",
                       out.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(s.pid, 0) << "the program did not start";
    ASSERT_EQ(::kill(s.pid, signal), 0);
    const RunResult r = collect(s);
    EXPECT_EQ(r.code, 128 + signal);
    EXPECT_TRUE(r.err.ends_with("Quarvex: search cancelled.\n")) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_EQ(sorted_lines(collect(spawn({"/bin/ls", "-A", base_.string()})).out),
              std::vector<std::string>{"tree"});
  }
}

// A reader that never reads again (a pager showing its first screen): after Ctrl+C the program
// must end although its last buffered paths cannot go out.
TEST_F(BigTreeFixture, InterruptEndsTheRunWhileTheReaderTakesNothing) {
  Spawned s = spawn({CLI, "--path", root()});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_GT(s.pid, 0) << "the program did not start";
  ASSERT_EQ(::kill(s.pid, SIGINT), 0);
  EXPECT_EQ(test_support::wait_exit(s.pid, std::chrono::seconds(30)), 130) << "still blocked in a write";
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = ::read(s.err_fd, buf, sizeof buf)) > 0;) err.append(buf, std::size_t(n));
  EXPECT_TRUE(err.ends_with("cancelled.\n")) << err;
  ::close(s.out_fd);
  ::close(s.err_fd);
}

// A chain of `depth` folders with `name_bytes`-byte names below `top`, made a step at a time as
// it outgrows PATH_MAX, with `files` small files in each of the last `filled` folders.
void make_deep_chain(const fs::path& top, int depth, std::size_t name_bytes, int filled, int files) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    const std::string name = std::string(name_bytes, static_cast<char>('a' + level % 26));
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    if (level < depth - filled) continue;
    for (int i = 0; i < files; ++i) {
      const int file = ::openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
    }
  }
  ::close(fd);
}

// Starts the program with standard output (and with `both`, standard error too) on the writing
// end of an output of `kind`; a terminal is in raw mode, so line feeds arrive as written.
// `out_fd` is the reading end (a terminal's master side).
Spawned spawn_on(OutputEnds::Kind kind, const std::vector<std::string>& argv, bool both = false) {
  OutputEnds ends(kind);
  EXPECT_TRUE(ends.ok());
  int err[2];
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  Spawned s;
  s.pid = spawn_onto(argv, ends.writer, both ? ends.writer : err[1]);
  ::close(err[1]);
  s.out_fd = ends.release_reader();
  s.err_fd = err[0];
  if (both) {
    ::close(err[0]);
    s.err_fd = -1;
  }
  return s;
}

// Reads the terminal's master side until `done` says so, the program has closed the terminal,
// or `limit` has passed.
std::string read_terminal(int master, std::chrono::milliseconds limit,
                          const std::function<bool(const std::string&)>& done = nullptr) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (!done || !done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed its side
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs the program to its end on a terminal (see spawn_on): `out` is what the terminal
// showed (with `both`, standard error too), `err` the standard error otherwise.
RunResult run_on_terminal(const std::vector<std::string>& argv, bool both = false) {
  Spawned s = spawn_on(OutputEnds::Kind::Terminal, argv, both);
  const std::string shown = read_terminal(s.out_fd, std::chrono::seconds(10));
  ::close(s.out_fd);
  s.out_fd = -1;
  RunResult r = collect(s);
  r.out = shown;
  return r;
}

// A reader that takes the first 200 KB and stops, a Ctrl+C meanwhile, and the reader back long
// after the program's time limit for its last lines: what it reads ends on a line feed and every
// line names an entry, with short paths and with paths of several kilobytes alike, through a
// pipe and through a Unix stream socket (as a service that reads the program sees it). A
// terminal does not tell its room, so a line it took in part when its reader stopped can only be
// finished if the reader comes back within the limit: here it does so at the Ctrl+C, and gets
// the end of that line and no line more.
TEST_F(BigTreeFixture, ACancelledStreamEndsOnAWholeLine) {
  const fs::path deep = base_ / "deep";
  make_deep_chain(deep, 48, 250, 36, 12);  // paths of 3 to 12 KB
  for (const OutputEnds::Kind output : {OutputEnds::Kind::Pipe, OutputEnds::Kind::Socket, OutputEnds::Kind::Terminal}) {
    for (const fs::path& location : {root_, deep}) {
      std::vector<std::string> listed = sorted_lines(collect(spawn({"/usr/bin/find", location.string()})).out);
      const std::set<std::string> entries(listed.begin(), listed.end());
      for (int attempt = 0; attempt < 2; ++attempt) {
        const char* names[] = {"pipe", "socket", "terminal"};
        SCOPED_TRACE(std::string(names[static_cast<int>(output)]) + ", " + location.string().substr(0, 80) +
                     ", attempt " + std::to_string(attempt));
        Spawned s = spawn_on(output, {CLI, "--path", location.string()});
        ASSERT_GT(s.pid, 0) << "the program did not start";
        std::string got = test_support::read_at_most(s.out_fd, 200 * 1024);
        ASSERT_EQ(got.size(), 200u * 1024) << "the output ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::kill(s.pid, SIGINT), 0);
        if (output == OutputEnds::Kind::Terminal) {
          got += read_terminal(s.out_fd, std::chrono::seconds(30));
          ::close(s.out_fd);
          s.out_fd = -1;
        } else {
          std::this_thread::sleep_for(CANCELLED_RELEASE_BUDGET * 6);
        }
        RunResult r = collect(s);
        r.out = got + r.out;
        EXPECT_EQ(r.code, 130) << r.err;
        EXPECT_TRUE(r.out.ends_with("\n")) << "ends in: " << r.out.substr(r.out.rfind('\n') + 1).substr(0, 200);
        for (const std::string& line : lines(r.out)) ASSERT_TRUE(entries.contains(line)) << line.substr(0, 200);
      }
    }
  }
}

// Names and messages carry outside bytes: a terminal shows their control characters as escapes,
// while a pipe gets the bytes as they are.
TEST_F(CliFixture, ATerminalShowsControlCharactersAsEscapes) {
  const std::string name = "esc\x1b[31mred\x1b]0;TITLE\x07.txt";
  write_file(root_ / "odd" / name, "x");
  const RunResult shown = run_on_terminal({CLI, "--path", path("odd"), "--silent"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, path("odd") + "/esc\\x1b[31mred\\x1b]0;TITLE\\x07.txt\n");
  EXPECT_EQ(run({"--path", path("odd"), "--silent"}).out, path("odd/" + name) + "\n");

  const std::string missing = (base_ / "gone\x1b[2J").string();
  const RunResult both = run_on_terminal({CLI, "--path", missing, "--silent"}, true);
  const std::string& message = both.out;
  EXPECT_EQ(both.code, 3);
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
  EXPECT_NE(message.find("Cannot access " + base_.string() + "/gone\\x1b[2J: "), std::string::npos)
      << message;
}

// A pipe gets every path once, its invalid bytes as U+FFFD and nothing else changed, streamed or
// sorted, however the paths fall into the blocks written (more paths than one block holds).
TEST_F(CliFixture, APipeGetsEveryPathAsUtf8) {
  std::set<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    const std::string number = std::to_string(i);
    const bool bad = i % 7 == 0;
    write_file(root_ / "many" / (bad ? "bad\xff" + number : "file-with-a-longer-name-" + number), "x");
    expected.insert(path("many") + "/" + (bad ? "bad\xEF\xBF\xBD" + number : "file-with-a-longer-name-" + number));
  }
  write_file(root_ / "many" / "sub\xfe" / "inside", "x");
  expected.insert(path("many") + "/sub\xEF\xBF\xBD");
  expected.insert(path("many") + "/sub\xEF\xBF\xBD/inside");
  for (const std::vector<std::string>& order : {std::vector<std::string>{}, {"--sort", "name"}}) {
    std::vector<std::string> args = {"--path", path("many"), "--silent"};
    args.insert(args.end(), order.begin(), order.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> got = lines(r.out);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
  }
}

// A name holding the four characters \x1b shows its backslash doubled on a terminal, so it cannot
// pass for a name holding ESC (shown \x1b); a pipe gets the name as it is.
TEST_F(CliFixture, ATerminalTellsABackslashFromAnEscape) {
  write_file(root_ / "look" / "a\\x1b.txt", "x");
  const RunResult shown = run_on_terminal({CLI, "--path", path("look"), "--silent"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, path("look") + "/a\\\\x1b.txt\n");
  EXPECT_EQ(run({"--path", path("look"), "--silent"}).out, path("look") + "/a\\x1b.txt\n");
}

// Searches `base`/first (holding hit.txt with the word) then `base`/second (terabytes of sparse
// files, minutes to test) on a terminal: the hit shows while the search still runs, and an
// interrupt ends it. The wait for the hit is a guard only; the search outlasts it many times.
void expect_first_hit_shown_while_searching(const fs::path& base) {
  Spawned s = spawn_on(OutputEnds::Kind::Terminal, {CLI, "--path", (base / "first").string(), "--path",
                                                    (base / "second").string(), "--contains", "needle",
                                                    "--include-binary", "--silent"});
  const std::string hit = (base / "first" / "hit.txt").string() + "\n";
  const std::string shown = read_terminal(
      s.out_fd, std::chrono::seconds(30),
      [&](const std::string& t) { return t.find(hit) != std::string::npos; });
  int status = 0;
  const bool still_running = ::waitpid(s.pid, &status, WNOHANG) == 0;
  EXPECT_EQ(shown, hit);
  EXPECT_TRUE(still_running) << "the search ended before the check";
  if (still_running) ::kill(s.pid, SIGINT);
  read_terminal(s.out_fd, std::chrono::seconds(10));
  ::close(s.out_fd);
  s.out_fd = -1;
  EXPECT_EQ(collect(s).code, 130);
}

// On a terminal a path found early shows while the search goes on (here: reading many huge
// sparse files in the second location); it does not wait for a full buffer or the end.
TEST_F(CliFixture, ATerminalSeesEachPathSoonAfterItIsFound) {
  write_file(base_ / "first" / "hit.txt", "needle\n");
  for (int i = 0; i < 40; ++i) {
    const fs::path big = base_ / "second" / ("sparse" + std::to_string(i) + ".bin");
    write_file(big, "x");
    fs::resize_file(big, std::uintmax_t{64} << 30);
  }
  expect_first_hit_shown_while_searching(base_);
}

// The same when one file takes long to test: the rows found before it do not wait for it.
TEST_F(CliFixture, ATerminalSeesAPathFoundBeforeOneLongContentTest) {
  write_file(base_ / "first" / "hit.txt", "needle\n");
  const fs::path big = base_ / "second" / "sparse.bin";
  write_file(big, "x");
  fs::resize_file(big, std::uintmax_t{2} << 40);
  expect_first_hit_shown_while_searching(base_);
}

// A reader that is gone before anything is written: an output error, never death by SIGPIPE,
// also for the help text and for a refusal on standard error.
TEST(CliClosedStreams, WritesBeforeTheSearchStartsAreErrorsToo) {
  const RunResult help = collect(spawn({CLI, "--help"}, true, false));
  EXPECT_EQ(help.code, 4);
  EXPECT_EQ(help.err, "Quarvex: Broken pipe (os error 32)\n");
  const RunResult version = collect(spawn({CLI, "-V"}, true, false));
  EXPECT_EQ(version.code, 4);
  const RunResult refused = collect(spawn({CLI, "--bogus"}, false, true));
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace quarvex
