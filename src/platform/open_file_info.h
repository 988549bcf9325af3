// Metadata of a file already open for reading (its size and last-write time as the open
// descriptor sees them), so that a reader checks the very file it reads, not a path.
#pragma once
#include <optional>

#include "platform/file_info.h"
#include "platform/file_read.h"

namespace quarvex {

// Fills kind, mode, size, modified and accessed from the open descriptor.
std::optional<OsError> read_open_file_info(const ReadableFile& file, FileInfo& out);

}  // namespace quarvex
