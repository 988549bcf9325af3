/*
 * Converts statx results into FileInfo and timespec parts into FileTime ticks and back, and reads
 * metadata by folder descriptor and name, by open descriptor, or by path. Every reader asks for
 * the same STATX_WANTED fields and passes the buffer to fill_from_statx, so each FileInfo is
 * filled the same way. A path too long for one statx call is reached through
 * open_folder_any_length instead.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/long_path.h"

namespace quarvex {

std::string OsError::text() const {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

FileTime filetime_from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t epoch_seconds = FILETIME_UNIX_EPOCH / FILETIME_TICKS_PER_SECOND;
  std::int64_t s;
  // Each step saturates: an overflowing sum or product returns the 64-bit limit on the side of its
  // sign, and the nanosecond ticks only add, so their overflow can only go upward.
  if (__builtin_add_overflow(seconds, epoch_seconds, &s)) return seconds > 0 ? max : min;
  std::int64_t ticks;
  if (__builtin_mul_overflow(s, FILETIME_TICKS_PER_SECOND, &ticks)) return s > 0 ? max : min;
  std::int64_t out;
  if (__builtin_add_overflow(ticks, static_cast<std::int64_t>(nanoseconds / 100), &out)) return max;
  return out;
}

void filetime_to_unix(FileTime t, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  // Floor division so that times before 1970 keep a non-negative remainder.
  std::int64_t q = t / FILETIME_TICKS_PER_SECOND;
  std::int64_t r = t % FILETIME_TICKS_PER_SECOND;
  // With t = -1 tick, truncating division gives q = 0 and r = -1; the adjustment makes q = -1 and
  // r = one tick short of a full second.
  if (r < 0) { r += FILETIME_TICKS_PER_SECOND; --q; }
  seconds = q - FILETIME_UNIX_EPOCH / FILETIME_TICKS_PER_SECOND;
  // The factor 100 undoes the division by 100 in filetime_from_unix, so nanoseconds below one tick
  // are lost in a round trip.
  nanoseconds = static_cast<std::uint32_t>(r * 100);
}

FileTime current_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return filetime_from_unix(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

namespace {

void fill_from_statx(const struct statx& sx, FileInfo& out) {
  const unsigned type = sx.stx_mode & S_IFMT;
  out.kind = type == S_IFREG ? FileKind::Regular
           : type == S_IFDIR ? FileKind::Directory
           : type == S_IFLNK ? FileKind::Symlink
                             : FileKind::Other;
  out.mode = sx.stx_mode;
  out.size = sx.stx_size;
  out.created.reset();
  // created is set only when statx reports STATX_BTIME, since a file system without birth times
  // leaves that field unset.
  if (sx.stx_mask & STATX_BTIME) out.created = filetime_from_unix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  out.modified = filetime_from_unix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  out.accessed = filetime_from_unix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  out.changed = filetime_from_unix(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  out.statx_attributes = sx.stx_attributes;
  out.statx_attributes_mask = sx.stx_attributes_mask;
  out.dev_major = sx.stx_dev_major;
  out.dev_minor = sx.stx_dev_minor;
  out.inode = sx.stx_ino;
  out.uid = sx.stx_uid;
  out.links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 0;
}

constexpr unsigned STATX_WANTED = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_CTIME |
                                  STATX_BTIME | STATX_INO | STATX_UID | STATX_NLINK;

}  // namespace

std::optional<OsError> read_file_info_at(int dirfd, const char* name, FileInfo& out) {
  struct statx sx {};
  // AT_NO_AUTOMOUNT keeps the lookup from mounting an automount point that the entry names.
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_WANTED, &sx) != 0) return OsError{errno};
  fill_from_statx(sx, out);
  return std::nullopt;
}

std::optional<OsError> read_open_file_info(int fd, FileInfo& out) {
  struct statx sx {};
  // The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_WANTED, &sx) != 0) return OsError{errno};
  fill_from_statx(sx, out);
  return std::nullopt;
}

namespace {

std::optional<OsError> read_file_info_of_path(const std::string& path, bool follow, FileInfo& out) {
  struct statx sx {};
  const int nofollow = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT | nofollow, STATX_WANTED, &sx) != 0) {
    if (errno != ENAMETOOLONG) return OsError{errno};
    // Too long for one call: reach it component by component, as the walk opens it; without
    // following, only the folder above is reached that way and the entry is read in it.
    const std::size_t slash = path.find_last_of('/');
    // in_parent needs a name after the last slash; a path without a slash, or ending in one, is
    // opened whole and read through its own descriptor.
    const bool in_parent = !follow && slash != std::string::npos && slash + 1 < path.size();
    const int fd = in_parent ? open_folder_any_length(containing_folder(path), O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : open_folder_any_length(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return OsError{errno};
    const int rc = in_parent ? statx(fd, path.c_str() + slash + 1, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_WANTED, &sx)
                             : statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_WANTED, &sx);
    // errno is saved first because close may overwrite it.
    const int saved = errno;
    close(fd);
    if (rc != 0) return OsError{saved};
  }
  fill_from_statx(sx, out);
  return std::nullopt;
}

}  // namespace

std::optional<OsError> read_file_info_following(const std::string& path, FileInfo& out) {
  return read_file_info_of_path(path, true, out);
}

std::optional<OsError> read_file_info(const std::string& path, FileInfo& out) {
  return read_file_info_of_path(path, false, out);
}

}  // namespace quarvex
