// Processes of the end-to-end tests: programs started with an environment of their own, servers
// that announce themselves with one line on a pipe (Xvfb its display number, dbus-daemon its
// address), and the suite's private X server.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quarvex::test_support {

// The current environment with some variables replaced (empty value = removed).
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : changes) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

// Starts `args` (the program looked up on PATH) with `env`, its standard output and error into
// the files named (kept when empty); -1 when it cannot start.
inline pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& out_file = {}, const std::string& err_file = {}) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out_file.empty()) posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err_file.empty()) posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// How a child ended, as a failed test should say it. Compares equal to an exit code; `code` is
// the exit code, 128 + the signal that ended it, or -1 when it was not seen to end.
struct ChildEnd {
  enum class How { Exited, Signalled, TimedOut, NotOurs } how = How::NotOurs;
  int value = 0;  // the exit code, the signal, the limit in milliseconds, or waitpid's errno

  static ChildEnd of_status(int status) {
    if (WIFEXITED(status)) return {How::Exited, WEXITSTATUS(status)};
    return {How::Signalled, WTERMSIG(status)};
  }
  int code() const { return how == How::Exited ? value : how == How::Signalled ? 128 + value : -1; }
  operator int() const { return code(); }
  friend bool operator==(const ChildEnd& end, int exit_code) { return end.how == How::Exited && end.value == exit_code; }
  friend std::ostream& operator<<(std::ostream& out, const ChildEnd& end) {
    switch (end.how) {
      case How::Exited: return out << "exit code " << end.value;
      case How::Signalled: return out << "ended by signal " << end.value << " (" << strsignal(end.value) << ")";
      case How::TimedOut: return out << "still running after " << end.value << " ms (killed)";
      case How::NotOurs: return out << "not waited for (" << strerror(end.value) << ")";
    }
    return out;
  }
};

// One waitpid for the child `pid` (`options`: 0 or WNOHANG), retried when interrupted: how it
// ended, or nothing while it still runs (WNOHANG only).
inline std::optional<ChildEnd> reap(pid_t pid, int options) {
  if (pid <= 0) return ChildEnd{ChildEnd::How::NotOurs, ECHILD};  // waitpid would take any child
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, options);
    if (got == pid) return ChildEnd::of_status(status);
    if (got == 0) return std::nullopt;
    if (errno != EINTR) return ChildEnd{ChildEnd::How::NotOurs, errno};
  }
}

// Waits for `pid` to end and says how it ended. A child still running at `limit` is killed: it
// is still unreaped then, so the id is still its own. A pid that is no child to wait for (reaped
// elsewhere, or never ours) is never signalled: the system may have given its id to another
// process meanwhile.
inline ChildEnd wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::optional<ChildEnd> ended = reap(pid, WNOHANG)) return *ended;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  (void)reap(pid, 0);
  return {ChildEnd::How::TimedOut, static_cast<int>(limit.count())};
}

// Waits without a limit for a child that will end by itself.
inline ChildEnd wait_child(pid_t pid) { return *reap(pid, 0); }

// Runs a tool (looked up on PATH, the current environment) to its end with standard output into
// `out_file` and standard error dropped; as wait_exit, or -1 when it cannot start.
inline int run_program(const std::vector<std::string>& args, const std::string& out_file = "/dev/null",
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const pid_t pid = spawn_program(args, environment_with({}), out_file, "/dev/null");
  return pid > 0 ? wait_exit(pid, limit).code() : -1;
}

class AnnouncingServer {
 public:
  AnnouncingServer() = default;
  AnnouncingServer(const AnnouncingServer&) = delete;
  AnnouncingServer& operator=(const AnnouncingServer&) = delete;
  ~AnnouncingServer() { stop(); }

  // Starts `args` (the program looked up on PATH, "{fd}" replaced by the pipe's write end,
  // standard error dropped) and reads its one line; empty when it gave none.
  const std::string& start(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return line_;
    for (std::string& a : args) {
      if (const std::size_t at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the number and then a line feed, in two writes: read up to the line feed, or
    // a reader gone after the number makes the second write fail and the server quit.
    std::string line;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    if (c == '\n') line_ = line;
    return line_;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// A private Xvfb for the suite, on the display number it picks itself; no window manager. It
// never resets: by default a server resets when its last client leaves, and a window a test
// opens right after another one closed is then refused while the reset runs (slowly, when loaded).
class PrivateXServer : public ::testing::Environment {
 public:
  static inline std::string display;
  explicit PrivateXServer(std::string screen = "1600x1000x24") : screen_(std::move(screen)) {}
  void SetUp() override {
    const std::string& number =
        server_.start({"/usr/bin/Xvfb", "-displayfd", "{fd}", "-screen", "0", screen_, "-nolisten", "tcp", "-noreset"});
    if (!number.empty()) display = ":" + number;
  }
  void TearDown() override { server_.stop(); }

  // The windows this process opens itself go to the private server, with settings kept in memory
  // and the programs' own files under `config`.
  static void use_for_this_process(const std::string& config) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }

 private:
  std::string screen_;
  AnnouncingServer server_;
};

}  // namespace quarvex::test_support
