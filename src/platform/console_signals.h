// Console cancellation: SIGINT and SIGQUIT (Ctrl+C and Ctrl+\), and SIGTERM and SIGHUP (how a
// service stop, `timeout` or a closed terminal end a program) raise one process-wide flag; SIGPIPE
// is ignored so that a closed pipe is an ordinary write error.
#pragma once
#include <atomic>
#include <optional>

#include "platform/file_info.h"

namespace quarvex {

// Raised by the signal handler and never lowered. Lock-free, so the handler may store into it.
extern std::atomic<bool> console_cancel_flag;

// The exit code of a cancelled run: 130 for Ctrl+C and Ctrl+\, 128 + the signal number for
// SIGTERM and SIGHUP; the first cancelling signal decides.
int console_cancel_exit_code();

// Ignores SIGPIPE, so that writing to a pipe whose reader has gone fails with an error instead of
// ending the process. Called first thing, before anything is written.
void ignore_broken_pipe_signal();

// Installs the cancelling handlers (without SA_RESTART, so a blocked write or read of the
// interrupted thread returns EINTR).
std::optional<OsError> install_console_signal_handlers();

// Blocks the cancelling signals in the calling thread, so they are delivered to another one
// (worker threads call this, leaving the main thread to be interrupted).
void block_console_signals_in_current_thread();

}  // namespace quarvex
