// Reading a regular file's content (the content search, the preview): opening only regular
// files (never a FIFO, device or link), reads that retry when interrupted or land at an offset, the
// owning file handle (its metadata: read_open_file_info in file_info), and a reading thread's own
// descriptor table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_info.h"

namespace quarvex {

// An open file descriptor, closed when the handle is dropped.
class ReadableFile {
 public:
  ReadableFile() = default;
  explicit ReadableFile(int fd) : fd_(fd) {}
  ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// A descriptor table of the calling thread's own, for a thread that opens and closes one file
// after another beside others doing the same: in the process's one table every open and close
// waits on one lock (with sixteen readers, a quarter of a search's time went there). The thread
// keeps none of the descriptors the process held; a folder the process opens later is reached
// through a duplicate taken from the process's table. Only for a thread that opens nothing the
// process's other threads use, and whose own helper threads share it.
class PrivateDescriptorTable {
 public:
  PrivateDescriptorTable() = default;
  ~PrivateDescriptorTable();
  PrivateDescriptorTable(const PrivateDescriptorTable&) = delete;
  PrivateDescriptorTable& operator=(const PrivateDescriptorTable&) = delete;

  // Gives the calling thread its own table; false, with nothing changed, where the system lacks
  // a step (then every descriptor stays the process's own).
  bool start();
  bool started() const { return own_table_; }
  // This thread's descriptor for the process's descriptor `process_fd` (the same number when not
  // started), -1 with errno on failure. The caller closes a duplicate it was given.
  int import(int process_fd) const;

 private:
  bool own_table_ = false;
  int process_ = -1;  // a descriptor for the process itself, in the thread's own table
};

enum class OpenStatus { Opened, NotRegular, Failed };

struct OpenedFile {
  OpenStatus status = OpenStatus::Failed;
  ReadableFile file;  // open only with OpenStatus::Opened
  std::uint64_t size = 0;  // with OpenStatus::Opened: the file's size as it was opened
  OsError error;      // set only with OpenStatus::Failed
};

// Opens the entry `name` of the open folder `dir_fd` read-only, relative to that descriptor (so
// no link in a folder above it is followed), without following the entry itself and without
// waiting (O_NONBLOCK), with O_NOATIME where permitted. Anything but a regular file, checked
// before and after the open, answers NotRegular and is never read; a FIFO or device is not even
// opened. With `known_regular` (the caller's metadata of this entry says so) the check before is
// left out.
OpenedFile open_regular_file_at(int dir_fd, const char* name, bool known_regular = false);

// The same for a file the user named by its path (a previewed result): the folder above it is
// opened first (at any path length), then the file relative to it, as above.
OpenedFile open_regular_file(const std::string& path);

struct ReadOutcome {
  std::size_t count = 0;         // 0: end of the file
  std::optional<OsError> error;  // a failed read; an interrupted read is retried and a broken
                                 // pipe reads as the end of the file
};

ReadOutcome read_retrying(const ReadableFile& file, char* buffer, std::size_t size);

// The same at `offset` (pread), leaving the file's own position where it is: threads may read
// parts of one file at once.
ReadOutcome read_retrying_at(const ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t size);

enum class FillStatus { Filled, EndedEarly, Failed };

struct FillOutcome {
  FillStatus status = FillStatus::Failed;
  OsError error;  // set only with FillStatus::Failed
};

// Reads exactly `count` bytes at `offset` (pread, repeated until full; an interrupted read is
// retried). EndedEarly when the file ends first.
FillOutcome read_exact_at(const ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t count);

}  // namespace quarvex
