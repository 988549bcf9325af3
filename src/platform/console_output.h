// The console program's raw output: standard output and error, the room an output handle has for
// a write, and the existence check of an export destination.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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

// What an output handle is, as far as the room for a write goes. A handle opened non-blocking is
// Other whatever it is: its writes fail instead of waiting.
enum class OutputKind {
  Pipe,              // a pipe or FIFO
  UnixStreamSocket,  // a Unix stream socket
  Terminal,
  File,              // a regular file: a write is never cut short by a reader
  Other,
};
OutputKind output_kind(int handle);

// Whether a write goes in whole now.
enum class Room {
  Takes,    // now, without waiting for the reader
  Full,     // not before the reader has taken more
  Unknown,  // the handle does not tell, or even an empty one would not hold it
};

// A pipe's room: slots of `slot_bytes` (each write begins a new slot unless its last part fits
// the slot written last).
struct PipeSize {
  std::size_t slots = 0;
  std::size_t slot_bytes = 0;
};

struct WriteSome {
  std::size_t written = 0;
  std::optional<OsError> error;
  bool interrupted = false;  // a signal arrived before anything was written; nothing failed
};

// One output handle (standard output or the export file, its opener's to close) with what it is
// known to hold: the system calls of a writer that hands out lines, each kind's room for a write,
// and writes that never wait past a time limit.
class OutputRoom {
 public:
  explicit OutputRoom(int handle);

  // A write of at most this many bytes goes in whole or not at all, also when a signal breaks it
  // while it waits for the reader; 0 where no size is known to.
  std::size_t whole_write_bytes() const;
  Room room_for(std::size_t bytes);
  // Waits a little for the reader, for a write that the room did not take.
  void wait_for_more_room();

  // One write call, which may wait for the reader.
  WriteSome write_some(std::string_view bytes);
  // Writes as much of `bytes` as the handle takes within `budget`, without ever waiting longer:
  // each write goes in without waiting for the reader. Stops at the first error. Answers how
  // many bytes went out.
  std::size_t write_within(std::string_view bytes, std::chrono::milliseconds budget);

 private:
  // What of our own writes to a pipe may still lie in it, for a bound on the room it has left:
  // each write takes at most one slot per started slot's worth of bytes, and stays until the
  // reader has taken everything written up to its end. Another writer's bytes count as well.
  class PipeRoom {
   public:
    explicit PipeRoom(int handle);
    void wrote(std::size_t bytes);
    Room room_for(std::size_t bytes);

   private:
    struct Write {
      std::uint64_t end;  // offset in our output just after the write
      std::size_t slots;  // the most it may hold
    };
    // Learns what the reader has taken; false when the pipe does not tell.
    bool look_at_pipe();
    // The slots that our writes not known to be taken and the other writers' bytes may hold.
    std::size_t slots_in_use() const { return our_slots_ + others_slots_; }

    int handle_;
    std::optional<PipeSize> size_;  // read once: only the reader's side would change it
    std::uint64_t written_ = 0;
    std::uint64_t taken_ = 0;       // of our bytes, by the reader, when last looked at
    std::size_t others_slots_ = 0;  // other writers' bytes then
    std::deque<Write> writes_;      // ours not known to be taken
    std::size_t our_slots_ = 0;     // what writes_ may hold
  };

  Room socket_room_for(std::size_t bytes) const;
  Room terminal_room() const;
  // One write that does not wait for the reader; -1 with errno as a write sets it.
  long write_without_waiting(int handle, std::string_view bytes);
  void wrote(std::size_t bytes);

  int handle_;
  OutputKind kind_;
  std::size_t send_buffer_ = 0;  // a Unix stream socket's limit on what it holds
  std::optional<PipeRoom> pipe_;
};

// Writes all of the text to standard error, retrying interrupted writes; failures are ignored
// (there is nowhere left to report them).
void write_standard_error(std::string_view text);

// True when the path names a file system entry; a symbolic link counts without being followed.
// Any failure to read the entry's metadata counts as absent.
bool path_entry_exists(const std::string& path);

}  // namespace quarvex
