// The tests' wait for a child: it says how the child ended and never signals a process that is
// not its child to wait for (whose id the system may already have given to another process).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/test_servers.h"

namespace quarvex {
namespace {

using test_support::ChildEnd;
using test_support::wait_exit;
using namespace std::chrono_literals;

std::string said(const ChildEnd& end) {
  std::ostringstream out;
  out << end;
  return out.str();
}

pid_t child_that(int exit_code, int signal = 0) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (signal != 0) ::raise(signal);
    ::_exit(exit_code);
  }
  return child;
}

TEST(ChildWait, SaysHowTheChildEnded) {
  const ChildEnd exited = wait_exit(child_that(3), 10s);
  EXPECT_EQ(exited, 3);
  EXPECT_EQ(said(exited), "exit code 3");
  const ChildEnd killed = wait_exit(child_that(0, SIGSEGV), 10s);
  EXPECT_FALSE(killed == 128 + SIGSEGV) << "a signal is not an exit code";
  EXPECT_EQ(killed.code(), 128 + SIGSEGV);
  EXPECT_TRUE(said(killed).starts_with("ended by signal 11")) << said(killed);
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  const ChildEnd late = wait_exit(sleeper, 50ms);
  EXPECT_EQ(late.how, ChildEnd::How::TimedOut) << late;
  EXPECT_EQ(::kill(sleeper, 0), -1) << "the child it killed is also reaped";
}

// A process that is no child of ours to wait for: one reaped elsewhere (its id may belong to
// another process by now) and one that this process did not start as its child (here a
// grandchild, which lives until its pipe closes). The wait answers at once and signals neither.
TEST(ChildWait, NeverSignalsAProcessItCannotWaitFor) {
  const pid_t child = child_that(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto start = std::chrono::steady_clock::now();
  const ChildEnd reaped = wait_exit(child, 2s);
  EXPECT_EQ(reaped.how, ChildEnd::How::NotOurs) << reaped;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "it waited out its limit";

  int report[2], hold[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(hold[1]);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    (void)!::write(report[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(report[0]);
  EXPECT_EQ(test_support::wait_child(middle), 0);
  const ChildEnd stranger = wait_exit(grandchild, 300ms);
  EXPECT_EQ(stranger.how, ChildEnd::How::NotOurs) << stranger;
  EXPECT_EQ(::kill(grandchild, 0), 0) << "a process it did not start was killed";
  ::close(hold[1]);  // the grandchild ends by itself
}

}  // namespace
}  // namespace quarvex
