#include "platform/console_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarvex {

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

}  // namespace quarvex
