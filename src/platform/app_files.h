// The small files the programs keep for themselves (search history, appearance, window state):
// read as outside input (regular files only, never a blocking open, at most a cap of bytes) and
// written whole, never waiting on a FIFO.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

// Far above any real file of ours; a file that long is somebody else's.
inline constexpr std::size_t OWN_FILE_SIZE_CAP = std::size_t{1} << 20;

struct OwnFileBytes {
  std::string bytes;  // at most the cap
  bool cut = false;   // the file holds more than the cap: `bytes` is only its beginning
};

// The file's bytes; none when it is missing, is not a regular file after a final link is followed
// (a FIFO, device or folder is never read), or cannot be read.
std::optional<OwnFileBytes> read_own_file(const std::string& path, std::size_t cap = OWN_FILE_SIZE_CAP);

// Creates the file's folder with any missing parents, then creates or truncates the file and
// writes every byte. Not atomic. The open never waits (a FIFO without a reader fails at once).
std::optional<OsError> write_own_file(const std::string& path, std::string_view bytes);

}  // namespace quarvex
