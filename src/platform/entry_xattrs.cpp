#include "platform/entry_xattrs.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>

namespace quarvex {

namespace {

// The xattr calls take only paths. The folder's descriptor, reached through its /proc link,
// stands in for the whole path above the entry, and the l-variants leave a final link alone.
class EntryPath {
 public:
  EntryPath(int dir_fd, const char* name) {
    if (dir_fd == AT_FDCWD) {
      path_ = name;
    } else {
      path_ = "/proc/self/fd/" + std::to_string(dir_fd) + "/";
      path_ += name;
    }
  }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Runs `call(buffer, size)` (an lgetxattr or llistxattr) into a buffer that fits the usual short
// value, sized exactly only when the value is longer; false with errno set on failure.
template <typename Call>
bool read_sized(Call call, std::string& out) {
  std::array<char, 1024> small;
  ssize_t got = call(small.data(), small.size());
  if (got >= 0) {
    out.assign(small.data(), static_cast<std::size_t>(got));
    return true;
  }
  while (errno == ERANGE) {  // longer than the buffer, or it grew between the two calls
    const ssize_t wanted = call(nullptr, 0);
    if (wanted < 0) break;
    std::string buffer(static_cast<std::size_t>(wanted), '\0');
    got = call(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      out = std::move(buffer);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<OsError> read_entry_xattr(int dir_fd, const char* name, const char* attribute,
                                        std::optional<std::string>& value) {
  const EntryPath path(dir_fd, name);
  std::string bytes;
  if (read_sized([&](char* buffer, std::size_t size) { return lgetxattr(path.c_str(), attribute, buffer, size); },
                 bytes)) {
    value = std::move(bytes);
    return std::nullopt;
  }
  // No such attribute, or none of its namespace on this file system (or for this kind of file).
  if (errno == ENODATA || errno == ENOTSUP) {
    value.reset();
    return std::nullopt;
  }
  return OsError{errno};
}

std::optional<OsError> list_entry_xattrs(int dir_fd, const char* name, std::string& names) {
  const EntryPath path(dir_fd, name);
  if (read_sized([&](char* buffer, std::size_t size) { return llistxattr(path.c_str(), buffer, size); }, names))
    return std::nullopt;
  return OsError{errno};
}

}  // namespace quarvex
