#include "platform/console_signals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace quarvex {

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free number");

std::atomic<bool> console_cancel_flag{false};

namespace {

constexpr int CANCEL_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Ctrl+C and Ctrl+\ both end with the code of Ctrl+C.
constexpr int CTRL_C_EXIT_CODE = 128 + SIGINT;

std::atomic<int> first_cancel_signal{0};

extern "C" void on_console_cancel_signal(int signal) {
  int none = 0;
  first_cancel_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  console_cancel_flag.store(true, std::memory_order_relaxed);
}

void console_signal_set(sigset_t& set) {
  sigemptyset(&set);
  for (int signal : CANCEL_SIGNALS) sigaddset(&set, signal);
}

}  // namespace

int console_cancel_exit_code() {
  const int signal = first_cancel_signal.load(std::memory_order_relaxed);
  if (signal == SIGTERM || signal == SIGHUP) return 128 + signal;
  return CTRL_C_EXIT_CODE;
}

std::optional<OsError> install_console_signal_handlers() {
  struct sigaction cancel {};
  cancel.sa_handler = on_console_cancel_signal;
  // A second signal during the handler waits: the first one decides the exit code.
  console_signal_set(cancel.sa_mask);
  cancel.sa_flags = 0;  // no SA_RESTART: an interrupted write must come back with EINTR
  for (int signal : CANCEL_SIGNALS) {
    if (sigaction(signal, &cancel, nullptr) != 0) return OsError{errno};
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
