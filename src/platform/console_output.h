// The console program's raw output: standard output and error, an export file created new at its
// destination, and the identity check that limits a failed export's removal to our own file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

inline constexpr int STANDARD_OUTPUT_HANDLE = 1;

// Device and inode of a file: what tells "the file we created" from one put in its place.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct WriteSome {
  std::size_t written = 0;
  std::optional<OsError> error;
  bool interrupted = false;  // a signal arrived before anything was written; nothing failed
};

// One write call on an open handle.
WriteSome write_some(int handle, std::string_view bytes);

// Writes all of the text to standard error, retrying interrupted writes; failures are ignored
// (there is nowhere left to report them).
void write_standard_error(std::string_view text);

// True when the path names a file system entry; a symbolic link counts without being followed.
// Any failure to read the entry's metadata counts as absent.
bool path_entry_exists(const std::string& path);

struct CreatedFile {
  int handle = -1;
  FileIdentity identity;
};

// Creates the file for writing, failing when anything exists at the path (no link is followed).
std::optional<OsError> create_new_file(const std::string& path, CreatedFile& out);
// Forces the written data to the disk.
std::optional<OsError> sync_file(int handle);
// Closes the handle and reports a failure (a file system may report a late write error here).
std::optional<OsError> close_file(int handle);
// Closes the handle, ignoring any failure.
void close_handle(int handle);
// Deletes `path` only while it still names the file with `identity`; a path that now names
// something else, or nothing, is left alone and is no failure. Call it while the file is still
// open, so that its inode cannot have been given to another file.
std::optional<OsError> remove_file_if_same(const std::string& path, FileIdentity identity);

}  // namespace quarvex
