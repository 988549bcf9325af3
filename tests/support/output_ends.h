// Test helper: an output handle of one kind (pipe, Unix stream socket, terminal) with the end its
// reader holds; filled until it takes nothing more, as behind a reader that has stopped, and read
// to its end once the writer is gone.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace quarvex::test_support {

// Reads from `fd` until `bytes` have come or its end has; interrupted reads are retried.
inline std::string read_at_most(int fd, std::size_t bytes) {
  std::string got(bytes, '\0');
  std::size_t at = 0;
  while (at < bytes) {
    const ssize_t n = ::read(fd, got.data() + at, bytes - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  got.resize(at);
  return got;
}

struct OutputEnds {
  enum class Kind { Pipe, Socket, Terminal };
  Kind kind = Kind::Pipe;
  int writer = -1;  // blocking, as a program's standard output is
  int reader = -1;

  OutputEnds(const OutputEnds&) = delete;
  OutputEnds& operator=(const OutputEnds&) = delete;
  ~OutputEnds() {
    close_writer();
    if (reader >= 0) ::close(reader);
  }

  // `send_buffer` sets a socket's send buffer (0 keeps the system's).
  explicit OutputEnds(Kind k, int send_buffer = 0) : kind(k) {
    int ends[2] = {-1, -1};
    if (kind == Kind::Pipe && ::pipe2(ends, O_CLOEXEC) == 0) {
      reader = ends[0];
      writer = ends[1];
    } else if (kind == Kind::Socket && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      reader = ends[0];
      writer = ends[1];
      if (send_buffer > 0) ::setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    } else if (kind == Kind::Terminal && ::openpty(&reader, &writer, nullptr, nullptr, nullptr) == 0) {
      // Raw, so that what is read is what was written.
      termios raw{};
      ::tcgetattr(writer, &raw);
      ::cfmakeraw(&raw);
      ::tcsetattr(writer, TCSANOW, &raw);
      ::fcntl(reader, F_SETFD, FD_CLOEXEC);
      ::fcntl(writer, F_SETFD, FD_CLOEXEC);
    }
  }
  bool ok() const { return writer >= 0 && reader >= 0; }

  // One write that does not wait, through a description of the writer's own; -1 as write(2).
  ssize_t write_without_waiting(const std::string& bytes) const {
    if (kind == Kind::Socket) return ::send(writer, bytes.data(), bytes.size(), MSG_DONTWAIT);
    const std::string path = "/proc/self/fd/" + std::to_string(writer);
    const int own = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return -1;
    const ssize_t n = ::write(own, bytes.data(), bytes.size());
    const int error = errno;
    ::close(own);
    errno = error;
    return n;
  }

  // Writes `x` until the handle takes no more; answers how many went in.
  std::size_t fill() const {
    const std::string filler(1000, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = write_without_waiting(filler)) > 0;) filled += static_cast<std::size_t>(n);
    return filled;
  }

  // Reads what the reader takes at once, at most `bytes`.
  std::string take(std::size_t bytes) const { return read_at_most(reader, bytes); }

  // Hands the reader's end over to the caller, who closes it.
  int release_reader() { return std::exchange(reader, -1); }

  void close_writer() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }

  // Everything left, once the writer is closed (a terminal's reader then gets EIO at the end).
  std::string read_to_end() const {
    std::string got;
    char chunk[65536];
    for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
};

}  // namespace quarvex::test_support
