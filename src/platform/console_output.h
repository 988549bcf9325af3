// The console program's raw output: standard output and error, and the existence check of an
// export destination.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

inline constexpr int STANDARD_OUTPUT_HANDLE = 1;
inline constexpr int STANDARD_ERROR_HANDLE = 2;

// True when the handle is a terminal, where a person reads the output as it comes.
bool is_terminal(int handle);

// A write of at most this many bytes to a pipe goes in whole or not at all, even when a signal
// breaks it (PIPE_BUF).
inline constexpr std::size_t PIPE_WHOLE_WRITE_BYTES = 4096;

// True when the handle is a pipe or FIFO that a write waits on when it is full (not opened
// non-blocking).
bool is_waiting_pipe(int handle);

// A pipe's room: slots of `slot_bytes` (each write begins a new slot unless its last part fits
// the slot written last).
struct PipeSize {
  std::size_t slots = 0;
  std::size_t slot_bytes = 0;
};
std::optional<PipeSize> read_pipe_size(int handle);
// The bytes written to the pipe and not yet read.
std::optional<std::size_t> pipe_unread_bytes(int handle);

struct WriteSome {
  std::size_t written = 0;
  std::optional<OsError> error;
  bool interrupted = false;  // a signal arrived before anything was written; nothing failed
};

// One write call on an open handle.
WriteSome write_some(int handle, std::string_view bytes);

// Writes as much of `bytes` as the handle takes within `budget` without ever blocking longer:
// waits for the handle to take bytes and hands them over in pieces small enough to go in
// whole. Stops at the first error. Answers how many bytes went out.
std::size_t write_within(int handle, std::string_view bytes, std::chrono::milliseconds budget);

// Writes all of the text to standard error, retrying interrupted writes; failures are ignored
// (there is nowhere left to report them).
void write_standard_error(std::string_view text);

// True when the path names a file system entry; a symbolic link counts without being followed.
// Any failure to read the entry's metadata counts as absent.
bool path_entry_exists(const std::string& path);

}  // namespace quarvex
