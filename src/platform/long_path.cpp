/*
 * Opens a path that may exceed PATH_MAX, trying it whole first and then walking it with openat one
 * component at a time; also gives the folder part of a path.
 */
#include "platform/long_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quarvex {

int open_folder_any_length(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  int base = path.starts_with('/') ? ::open("/", flags) : ::open(".", flags);
  std::size_t pos = 0;
  while (base >= 0 && pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    // Empty components from doubled or trailing slashes are skipped, keeping the current
    // descriptor.
    if (end > pos) {
      const std::string part = path.substr(pos, end - pos);
      const int next = ::openat(base, part.c_str(), flags);
      // errno is saved across close so that a failed openat still reports its own error.
      const int saved = errno;
      ::close(base);
      errno = saved;
      base = next;
    }
    pos = end + 1;
  }
  return base;
}

std::string containing_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace quarvex
