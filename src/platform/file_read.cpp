#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/long_path.h"

namespace quarvex {

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ReadableFile::close() {
  if (fd_ >= 0) ::close(fd_);  // a read-only descriptor has nothing to lose on close
  fd_ = -1;
}

namespace {

// The folder descriptor a path is opened relative to: the current folder, or for a path too long
// for one call its parent folder (then `name` is the last component).
class PathBase {
 public:
  ~PathBase() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  // Switches to the parent folder of `path`; false with errno set when it cannot be opened.
  bool use_parent_of(const std::string& path) {
    fd_ = open_parent_folder(path, name_);
    return fd_ >= 0;
  }
  const char* name(const std::string& path) const { return fd_ >= 0 ? name_.c_str() : path.c_str(); }

 private:
  int fd_ = -1;
  std::string name_;
};

int open_at_retrying(int base, const char* name, int flags) {
  int fd;
  do fd = ::openat(base, name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the entry read-only without following a link, then makes sure it is a regular file.
OpenedFile open_checked(const PathBase& base, const std::string& path) {
  OpenedFile out;
  constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open_at_retrying(base.fd(), base.name(path), FLAGS | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open_at_retrying(base.fd(), base.name(path), FLAGS);  // O_NOATIME needs ownership
  if (fd < 0) {
    if (errno == ELOOP) {  // replaced by a link since the check
      out.status = OpenStatus::NotRegular;
      return out;
    }
    out.error = OsError{errno};
    return out;
  }
  ReadableFile file(fd);
  struct stat after {};
  if (::fstat(fd, &after) != 0) {
    out.error = OsError{errno};
    return out;
  }
  if (!S_ISREG(after.st_mode)) {
    out.status = OpenStatus::NotRegular;
    return out;
  }
  out.status = OpenStatus::Opened;
  out.file = std::move(file);
  return out;
}

}  // namespace

OpenedFile open_regular_file_for_read(const std::string& path, bool known_regular) {
  OpenedFile out;
  PathBase base;
  if (known_regular) {
    if (path.size() >= PATH_MAX && !base.use_parent_of(path)) {
      out.error = OsError{errno};
      return out;
    }
    return open_checked(base, path);
  }
  struct stat before {};
  int rc = ::fstatat(base.fd(), path.c_str(), &before, AT_SYMLINK_NOFOLLOW);
  if (rc != 0 && errno == ENAMETOOLONG) {
    if (!base.use_parent_of(path)) {
      out.error = OsError{errno};
      return out;
    }
    rc = ::fstatat(base.fd(), base.name(path), &before, AT_SYMLINK_NOFOLLOW);
  }
  if (rc != 0) {
    out.error = OsError{errno};
    return out;
  }
  if (!S_ISREG(before.st_mode)) {
    out.status = OpenStatus::NotRegular;
    return out;
  }
  return open_checked(base, path);
}

ReadOutcome read_retrying(const ReadableFile& file, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, size);
    if (n >= 0) return ReadOutcome{static_cast<std::size_t>(n), std::nullopt};
    if (errno == EINTR) continue;
    if (errno == EPIPE) return ReadOutcome{};
    return ReadOutcome{0, OsError{errno}};
  }
}

}  // namespace quarvex
