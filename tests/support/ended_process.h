// Test helper: the id of a process that has just ended (a child that exited and was waited for),
// for files named after a process that no longer exists.
#pragma once
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarvex::test_support {

inline pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return child;
}

}  // namespace quarvex::test_support
