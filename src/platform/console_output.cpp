#include "platform/console_output.h"

#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/long_path.h"

namespace quarvex {

bool is_terminal(int handle) { return ::isatty(handle) == 1; }

bool is_waiting_pipe(int handle) {
  struct stat st {};
  const int flags = ::fcntl(handle, F_GETFL);
  return ::fstat(handle, &st) == 0 && S_ISFIFO(st.st_mode) && flags >= 0 && (flags & O_NONBLOCK) == 0;
}

static_assert(PIPE_WHOLE_WRITE_BYTES == PIPE_BUF);

std::optional<PipeSize> read_pipe_size(int handle) {
  const int capacity = ::fcntl(handle, F_GETPIPE_SZ);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (capacity <= 0 || page <= 0) return std::nullopt;
  const auto slot = static_cast<std::size_t>(page);
  return PipeSize{static_cast<std::size_t>(capacity) / slot, slot};
}

std::optional<std::size_t> pipe_unread_bytes(int handle) {
  int unread = 0;
  if (::ioctl(handle, FIONREAD, &unread) != 0 || unread < 0) return std::nullopt;
  return static_cast<std::size_t>(unread);
}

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

std::size_t write_within(int handle, std::string_view bytes, std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + budget;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd ready{handle, POLLOUT, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) break;
    // A pipe that reports room takes PIPE_BUF bytes at once without blocking.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - sent, PIPE_WHOLE_WRITE_BYTES);
    const ssize_t written = ::write(handle, bytes.data() + sent, piece);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
  }
  return sent;
}

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STANDARD_ERROR_HANDLE, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool path_entry_exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  // Deeper than PATH_MAX: look for the last component in its folder, reached by components.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;
  const int folder = open_folder_any_length(containing_folder(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool exists = ::fstatat(folder, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(folder);
  return exists;
}

}  // namespace quarvex
