#include "platform/console_signals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace quarvex {

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::atomic<bool> console_cancel_flag{false};

namespace {

extern "C" void on_console_cancel_signal(int) {
  console_cancel_flag.store(true, std::memory_order_relaxed);
}

void console_signal_set(sigset_t& set) {
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
}

}  // namespace

std::optional<OsError> install_console_signal_handlers() {
  struct sigaction cancel {};
  cancel.sa_handler = on_console_cancel_signal;
  sigemptyset(&cancel.sa_mask);
  cancel.sa_flags = 0;  // no SA_RESTART: an interrupted write must come back with EINTR
  if (sigaction(SIGINT, &cancel, nullptr) != 0 || sigaction(SIGQUIT, &cancel, nullptr) != 0) {
    return OsError{errno};
  }
  return std::nullopt;
}

void ignore_broken_pipe_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void block_console_signals_in_current_thread() {
  sigset_t set;
  console_signal_set(set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace quarvex
