// Metadata of one directory entry as the search tests read it: one statx call, never followed
// through a symbolic link, with its times as FileTime values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_time.h"

namespace quarvex {

enum class FileKind : std::uint8_t { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint32_t mode = 0;              // st_mode bits (type and permissions)
  std::uint64_t size = 0;
  std::optional<FileTime> created;     // absent when the file system keeps no birth time
  FileTime modified = 0;
  FileTime accessed = 0;
  FileTime changed = 0;                // status change (ctime): also set by a rename or a new link
  std::uint64_t statx_attributes = 0;  // STATX_ATTR_* bits the file system reported
  std::uint64_t statx_attributes_mask = 0;
  std::uint32_t dev_major = 0, dev_minor = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;               // owner
  std::uint32_t links = 0;             // names of the file (hard links); 0 when not reported

  bool is_dir() const { return kind == FileKind::Directory; }
};

// Whether two entries are one file: the same device and inode, however each was reached.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.inode == b.inode && a.dev_major == b.dev_major && a.dev_minor == b.dev_minor;
}

// An operating-system failure: the system's message and its errno.
struct OsError {
  int code = 0;
  std::string text() const;  // "No such file or directory (os error 2)"
};

// statx(dirfd, name, AT_SYMLINK_NOFOLLOW). `dirfd` may be AT_FDCWD with an absolute name.
std::optional<OsError> read_file_info_at(int dirfd, const char* name, FileInfo& out);
// The same for a path of any length, not following a final symbolic link.
std::optional<OsError> read_file_info(const std::string& path, FileInfo& out);
// The same for a file already open.
std::optional<OsError> read_open_file_info(int fd, FileInfo& out);
// The same for a path, following a final symbolic link (used for search locations).
std::optional<OsError> read_file_info_following(const std::string& path, FileInfo& out);

// timespec parts to FileTime; saturates at the 64-bit limits instead of overflowing.
FileTime filetime_from_unix(std::int64_t seconds, std::uint32_t nanoseconds);
// FileTime to Unix seconds (floor) and the remaining nanoseconds.
void filetime_to_unix(FileTime t, std::int64_t& seconds, std::uint32_t& nanoseconds);

// The current wall-clock time as a FileTime (CLOCK_REALTIME).
FileTime current_filetime();

}  // namespace quarvex
