// Servers started for one test suite: a process that announces itself with one line on a pipe
// (Xvfb its display number, dbus-daemon its address), and the suite's private X server.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quarvex::testing {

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

// A private Xvfb for the suite; no window manager.
class PrivateXServer : public ::testing::Environment {
 public:
  static inline std::string display;
  void SetUp() override {
    const std::string& number =
        server_.start({"/usr/bin/Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!number.empty()) display = ":" + number;
  }
  void TearDown() override { server_.stop(); }

 private:
  AnnouncingServer server_;
};

}  // namespace quarvex::testing
