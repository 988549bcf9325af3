#include "platform/console_output.h"

#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "platform/long_path.h"

namespace quarvex {

namespace {

static_assert(PIPE_WHOLE_WRITE_BYTES == PIPE_BUF);

// A Unix stream socket hands a write over in pieces of at most half its send buffer less 64
// bytes, and of at most 32 KiB and a head. It takes each piece as soon as it holds less than
// its send buffer, or else waits before the piece; so a write of one piece goes in whole or not
// at all, also when a signal ends the wait.
constexpr std::size_t UNIX_SOCKET_PIECE_BYTES = 32 * 1024;
constexpr std::size_t UNIX_SOCKET_PIECE_RESERVE = 64;
// What the socket counts against its send buffer for a piece beyond the piece's bytes, at most:
// its head rounded up to an allocation, its data to whole pages, and the bookkeeping.
constexpr std::size_t UNIX_SOCKET_PIECE_EXTRA_PAGES = 4;

// How long a wait for a terminal's room lasts before the caller looks at its cancel flag again.
constexpr int TERMINAL_ROOM_WAIT_MS = 20;
// A write that the room did not take looks again after this long.
constexpr std::chrono::milliseconds ROOM_POLL{1};
// A write within a time limit that found no room tries again after at most this long.
constexpr long ROOM_RETRY_MS = 5;

std::size_t page_bytes() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t slots_for(std::size_t bytes, std::size_t slot_bytes) { return (bytes + slot_bytes - 1) / slot_bytes; }

std::optional<PipeSize> read_pipe_size(int handle) {
  const int capacity = ::fcntl(handle, F_GETPIPE_SZ);
  if (capacity <= 0) return std::nullopt;
  const std::size_t slot = page_bytes();
  return PipeSize{static_cast<std::size_t>(capacity) / slot, slot};
}

// The bytes written to the pipe and not yet read.
std::optional<std::size_t> pipe_unread_bytes(int handle) {
  int unread = 0;
  if (::ioctl(handle, FIONREAD, &unread) != 0 || unread < 0) return std::nullopt;
  return static_cast<std::size_t>(unread);
}

int socket_option(int handle, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  return ::getsockopt(handle, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

}  // namespace

bool is_terminal(int handle) { return ::isatty(handle) == 1; }

OutputKind output_kind(int handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return OutputKind::Other;
  if (S_ISREG(st.st_mode)) return OutputKind::File;
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return OutputKind::Other;
  if (S_ISFIFO(st.st_mode)) return OutputKind::Pipe;
  if (S_ISSOCK(st.st_mode)) {
    const bool unix_stream = socket_option(handle, SO_DOMAIN) == AF_UNIX && socket_option(handle, SO_TYPE) == SOCK_STREAM;
    return unix_stream ? OutputKind::UnixStreamSocket : OutputKind::Other;
  }
  if (S_ISCHR(st.st_mode) && is_terminal(handle)) return OutputKind::Terminal;
  return OutputKind::Other;
}

OutputRoom::PipeRoom::PipeRoom(int handle) : handle_(handle), size_(read_pipe_size(handle)) {}

void OutputRoom::PipeRoom::wrote(std::size_t bytes) {
  // A pipe that tells nothing of its size is never asked about its room.
  if (bytes == 0 || !size_ || size_->slot_bytes == 0) return;
  written_ += bytes;
  const std::size_t slots = slots_for(bytes, size_->slot_bytes);
  writes_.push_back({written_, slots});
  our_slots_ += slots;
  // Lines that all fit one write never ask for room: forget what the reader took now and then.
  constexpr std::size_t WRITES_KEPT = 4096;
  if (writes_.size() > WRITES_KEPT) (void)look_at_pipe();
}

bool OutputRoom::PipeRoom::look_at_pipe() {
  const std::optional<std::size_t> unread = pipe_unread_bytes(handle_);
  if (!unread) return false;
  // Our bytes come after any the reader has not taken yet: counting all the unread as ours keeps
  // a write longer, never shorter, than it stays.
  const std::uint64_t ours_unread = std::min<std::uint64_t>(*unread, written_);
  taken_ = std::max(taken_, written_ - ours_unread);
  while (!writes_.empty() && writes_.front().end <= taken_) {
    our_slots_ -= writes_.front().slots;
    writes_.pop_front();
  }
  others_slots_ = *unread > ours_unread ? slots_for(*unread - ours_unread, size_->slot_bytes) + 1 : 0;
  return true;
}

Room OutputRoom::PipeRoom::room_for(std::size_t bytes) {
  if (!size_ || size_->slot_bytes == 0) return Room::Unknown;
  const std::size_t needed = slots_for(bytes, size_->slot_bytes);
  if (needed > size_->slots) return Room::Unknown;
  // What the reader had taken when last looked at is a bound on what it has taken by now.
  if (slots_in_use() + needed <= size_->slots) return Room::Takes;
  if (!look_at_pipe()) return Room::Unknown;
  return slots_in_use() + needed <= size_->slots ? Room::Takes : Room::Full;
}

OutputRoom::OutputRoom(int handle) : handle_(handle), kind_(output_kind(handle)) {
  if (kind_ == OutputKind::Pipe) pipe_.emplace(handle);
  if (kind_ == OutputKind::UnixStreamSocket) {
    const int buffer = socket_option(handle, SO_SNDBUF);
    send_buffer_ = buffer > 0 ? static_cast<std::size_t>(buffer) : 0;
  }
}

std::size_t OutputRoom::whole_write_bytes() const {
  switch (kind_) {
    case OutputKind::Pipe:
      return PIPE_WHOLE_WRITE_BYTES;
    case OutputKind::UnixStreamSocket: {
      const std::size_t half = send_buffer_ / 2;
      return half > UNIX_SOCKET_PIECE_RESERVE ? std::min(half - UNIX_SOCKET_PIECE_RESERVE, UNIX_SOCKET_PIECE_BYTES)
                                              : 0;
    }
    case OutputKind::File:
      return std::numeric_limits<std::size_t>::max();
    case OutputKind::Terminal:
    case OutputKind::Other:
      // A terminal cuts a write wherever its room ends, and no call tells that room.
      break;
  }
  return 0;
}

Room OutputRoom::socket_room_for(std::size_t bytes) const {
  const std::size_t whole_write = whole_write_bytes();
  int queued = 0;
  if (whole_write == 0 || ::ioctl(handle_, SIOCOUTQ, &queued) != 0 || queued < 0) return Room::Unknown;
  const auto held = static_cast<std::size_t>(queued);
  if (bytes <= whole_write) return held < send_buffer_ ? Room::Takes : Room::Full;
  // Every piece but the last must find the socket below its limit, its forerunners counted.
  const std::size_t pieces = (bytes + whole_write - 1) / whole_write;
  const std::size_t charged = bytes + pieces * UNIX_SOCKET_PIECE_EXTRA_PAGES * page_bytes();
  if (charged >= send_buffer_) return Room::Unknown;
  return held + charged < send_buffer_ ? Room::Takes : Room::Full;
}

Room OutputRoom::terminal_room() const {
  pollfd ready{handle_, POLLOUT, 0};
  const int n = ::poll(&ready, 1, 0);
  if (n < 0) return Room::Unknown;
  return n == 0 ? Room::Full : Room::Unknown;
}

Room OutputRoom::room_for(std::size_t bytes) {
  switch (kind_) {
    case OutputKind::Pipe:
      return pipe_->room_for(bytes);
    case OutputKind::UnixStreamSocket:
      return socket_room_for(bytes);
    case OutputKind::Terminal:
      return terminal_room();
    case OutputKind::File:
      return Room::Takes;
    case OutputKind::Other:
      break;
  }
  return Room::Unknown;
}

void OutputRoom::wait_for_more_room() {
  if (kind_ == OutputKind::Terminal) {
    // A terminal tells when it has room again; a signal ends the wait early.
    pollfd ready{handle_, POLLOUT, 0};
    (void)::poll(&ready, 1, TERMINAL_ROOM_WAIT_MS);
    return;
  }
  // A pipe or socket that can take some bytes may still lack room for these: look again soon.
  std::this_thread::sleep_for(ROOM_POLL);
}

void OutputRoom::wrote(std::size_t bytes) {
  if (pipe_) pipe_->wrote(bytes);
}

WriteSome OutputRoom::write_some(std::string_view bytes) {
  WriteSome out;
  const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
  if (n >= 0) {
    out.written = static_cast<std::size_t>(n);
    wrote(out.written);
  } else if (errno == EINTR) {
    out.interrupted = true;
  } else {
    out.error = OsError{errno};
  }
  return out;
}

namespace {

bool reports_room(int handle) {
  pollfd ready{handle, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

long no_room_yet() {
  errno = EAGAIN;
  return -1;
}

// The same pipe or terminal through a description of its own that does not wait: the handle's
// own is shared with the shell and the programs beside us, whose mode must not change.
int open_without_waiting(int handle) {
  const std::string path = "/proc/self/fd/" + std::to_string(handle);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

long OutputRoom::write_without_waiting(int handle, std::string_view bytes) {
  const bool own = handle != handle_;
  switch (kind_) {
    case OutputKind::Pipe:
      // At most PIPE_BUF bytes, which a pipe takes whole or not at all; without a description of
      // our own, only once it reports room, which holds that many.
      if (!own && !reports_room(handle)) return no_room_yet();
      return ::write(handle, bytes.data(), std::min(bytes.size(), PIPE_WHOLE_WRITE_BYTES));
    case OutputKind::UnixStreamSocket:
      return ::send(handle, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case OutputKind::Terminal:
      // Without a description of our own, a byte at a time once it reports room.
      if (!own && !reports_room(handle)) return no_room_yet();
      return ::write(handle, bytes.data(), own ? bytes.size() : 1);
    case OutputKind::File:
      return ::write(handle, bytes.data(), bytes.size());
    case OutputKind::Other:
      break;
  }
  const ssize_t sent = ::send(handle, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0 || errno != ENOTSOCK) return sent;
  if (!reports_room(handle)) return no_room_yet();
  return ::write(handle, bytes.data(), std::min(bytes.size(), PIPE_WHOLE_WRITE_BYTES));
}

std::size_t OutputRoom::write_within(std::string_view bytes, std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + budget;
  const bool reopened = (kind_ == OutputKind::Pipe || kind_ == OutputKind::Terminal) && !bytes.empty();
  const int own = reopened ? open_without_waiting(handle_) : -1;
  const int handle = own >= 0 ? own : handle_;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const long written = write_without_waiting(handle, bytes.substr(sent));
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      // No room for these bytes yet (a socket reports room only well below its limit, a
      // terminal's line end takes two bytes): wait a little for the reader, then try again.
      pollfd ready{handle_, POLLOUT, 0};
      (void)::poll(&ready, 1, static_cast<int>(std::min<long>(left, ROOM_RETRY_MS)));
      continue;
    }
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
    wrote(static_cast<std::size_t>(written));
  }
  if (own >= 0) ::close(own);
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
