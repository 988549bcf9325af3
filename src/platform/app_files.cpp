#include "platform/app_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_read.h"
#include "platform/file_replace.h"

namespace quarvex {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_regular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<OwnFileBytes> read_own_file(const std::string& path, std::size_t cap) {
  // A link to one's own settings file is a common set-up, so a final link is followed; what it
  // names must be a regular file, checked before the open (a device is never opened) and after.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  ReadableFile file(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open() || !is_regular(file.fd())) return std::nullopt;

  OwnFileBytes out;
  // One byte past the cap tells a file of exactly the cap from a longer one.
  out.bytes.resize(cap + 1);
  std::size_t filled = 0;
  while (filled < out.bytes.size()) {
    const ReadOutcome read = read_retrying(file, out.bytes.data() + filled, out.bytes.size() - filled);
    if (read.error) return std::nullopt;
    if (read.count == 0) break;
    filled += read.count;
  }
  out.cut = filled > cap;
  out.bytes.resize(out.cut ? cap : filled);
  return out;
}

std::optional<OsError> write_own_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return OsError{ec.value()};

  NewFile file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file.is_open()) return OsError{errno};
  const std::optional<OsError> error = file.write_all(bytes);
  const std::optional<OsError> closed = file.close();
  return error ? error : closed;
}

}  // namespace quarvex
