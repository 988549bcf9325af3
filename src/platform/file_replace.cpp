#include "platform/file_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace quarvex {

namespace {

OsError last_error() { return OsError{errno}; }

}  // namespace

NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() { close(); }

std::optional<OsError> NewFile::write_all(std::string_view bytes) {
  if (fd_ < 0) return OsError{EBADF};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return OsError{EIO};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<OsError> NewFile::sync() {
  if (fd_ < 0) return OsError{EBADF};
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return last_error();
  }
  return std::nullopt;
}

std::optional<OsError> NewFile::set_permission_bits(std::uint32_t bits) {
  if (fd_ < 0) return OsError{EBADF};
  if (::fchmod(fd_, static_cast<mode_t>(bits & 0777)) != 0) return last_error();
  return std::nullopt;
}

std::optional<OsError> NewFile::close() {
  if (fd_ < 0) return std::nullopt;
  const int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close reports an error; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return std::nullopt;
}

CreateNewOutcome create_new_file(const std::string& path, NewFile& file, OsError& error) {
  file.close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = last_error();
    return error.code == EEXIST ? CreateNewOutcome::NameTaken : CreateNewOutcome::Failed;
  }
  file.fd_ = fd;
  return CreateNewOutcome::Created;
}

std::optional<OsError> replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return std::nullopt;
}

std::optional<OsError> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return std::nullopt;
}

std::optional<std::uint32_t> regular_file_permission_bits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_mode & 0777);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quarvex
