// Reading an open regular file in pieces for the HEX view: the size and last-write time of the
// open descriptor (to notice a change) and reads of an exact byte count at an offset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/file_time.h"
#include "platform/file_info.h"
#include "platform/file_read.h"

namespace quarvex {

struct FileStamp {
  std::uint64_t size = 0;
  FileTime last_write = 0;
};

// fstat of the open descriptor.
std::optional<OsError> read_open_file_stamp(const ReadableFile& file, FileStamp& out);

enum class FillStatus { Filled, EndedEarly, Failed };

struct FillOutcome {
  FillStatus status = FillStatus::Failed;
  OsError error;  // set only with FillStatus::Failed
};

// Reads exactly `count` bytes at `offset` (pread, repeated until full; an interrupted read is
// retried). EndedEarly when the file ends first.
FillOutcome read_exact_at(const ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t count);

}  // namespace quarvex
