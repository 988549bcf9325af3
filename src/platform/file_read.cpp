#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

OpenedFile open_regular_file_for_read(const std::string& path) {
  OpenedFile out;
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    out.error = OsError{errno};
    return out;
  }
  if (!S_ISREG(before.st_mode)) {
    out.status = OpenStatus::NotRegular;
    return out;
  }
  constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do fd = ::open(path.c_str(), FLAGS | O_NOATIME);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM) {  // O_NOATIME needs ownership of the file
    do fd = ::open(path.c_str(), FLAGS);
    while (fd < 0 && errno == EINTR);
  }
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
