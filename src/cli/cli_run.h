// cli_main: one console search from the command line to the exit code, with its receive loop,
// Ctrl+C handling, progress and summary lines, output and export.
#pragma once
#include <cstdint>

namespace quarvex {

inline constexpr int EXIT_MATCHES = 0;
inline constexpr int EXIT_NO_MATCHES = 1;
inline constexpr int EXIT_INVALID_ARGUMENTS = 2;
inline constexpr int EXIT_INCOMPLETE = 3;
inline constexpr int EXIT_FATAL = 4;
// A cancelled run ends with 128 + the signal number (130 for Ctrl+C and Ctrl+\ alike).

inline constexpr std::int64_t CLI_RECEIVE_TIMEOUT_MS = 100;
inline constexpr std::int64_t CLI_PROGRESS_INTERVAL_SECS = 1;
inline constexpr char CLI_WORKER_THREAD_NAME[] = "quarvex-cli-worker";

// The whole console program. Returns the exit code of a run that ends before the search starts;
// a search ends the process itself, with its exit code, once its output is written.
int cli_main(int argc, const char* const* argv);

}  // namespace quarvex
