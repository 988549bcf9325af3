#include "platform/console_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarvex {

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

WriteSome write_some(int handle, std::string_view bytes) {
  WriteSome out;
  const ssize_t n = ::write(handle, bytes.data(), bytes.size());
  if (n >= 0) {
    out.written = static_cast<std::size_t>(n);
  } else if (errno == EINTR) {
    out.interrupted = true;
  } else {
    out.error = OsError{errno};
  }
  return out;
}

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool path_entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<OsError> create_new_file(const std::string& path, CreatedFile& out) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsError{errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return OsError{code};
  }
  out.handle = fd;
  out.identity = identity_of(st);
  return std::nullopt;
}

std::optional<OsError> sync_file(int handle) {
  int rc;
  do {
    rc = ::fsync(handle);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return OsError{errno};
  return std::nullopt;
}

std::optional<OsError> close_file(int handle) {
  // Not retried: after EINTR the handle is already released on Linux.
  if (::close(handle) != 0 && errno != EINTR) return OsError{errno};
  return std::nullopt;
}

void close_handle(int handle) { ::close(handle); }

std::optional<OsError> remove_file_if_same(const std::string& path, FileIdentity identity) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || identity_of(st) != identity) return std::nullopt;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError{errno};
  return std::nullopt;
}

}  // namespace quarvex
