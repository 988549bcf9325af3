#include "platform/file_read.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/long_path.h"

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

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_getfd(int pidfd, int fd) { return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0)); }

}  // namespace

PrivateDescriptorTable::~PrivateDescriptorTable() {
  if (process_ >= 0) ::close(process_);
}

bool PrivateDescriptorTable::start() {
  if (own_table_) return true;
  // Every step is tried on the shared table first: once the table is the thread's own, there is
  // no way back to it.
  const int probe = pidfd_open(::getpid());
  if (probe < 0) return false;
  const int copy = pidfd_getfd(probe, probe);
  ::close(probe);
  if (copy < 0) return false;
  ::close(copy);
  if (::unshare(CLONE_FILES) != 0) return false;
  // The copies of the process's descriptors would keep its files (a pipe's end among them) open
  // for as long as this thread lives.
  if (::syscall(SYS_close_range, 3U, ~0U, 0) != 0) {
    struct rlimit limit {};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  own_table_ = true;
  // Only a full table fails here (then every import fails as the open would).
  process_ = pidfd_open(::getpid());
  return true;
}

int PrivateDescriptorTable::import(int process_fd) const {
  if (!own_table_) return process_fd;
  if (process_ < 0) {
    errno = EMFILE;
    return -1;
  }
  int fd;  // close-on-exec, as every duplicate taken this way
  do fd = pidfd_getfd(process_, process_fd);
  while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

int open_at_retrying(int base, const char* name, int flags) {
  int fd;
  do fd = ::openat(base, name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the entry read-only without following a link, then makes sure it is a regular file.
OpenedFile open_checked(int dir_fd, const char* name) {
  OpenedFile out;
  // O_NOCTTY: with the caller's word for the type, a terminal swapped in is opened before the check.
  constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open_at_retrying(dir_fd, name, FLAGS | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open_at_retrying(dir_fd, name, FLAGS);  // O_NOATIME needs ownership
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
  out.size = static_cast<std::uint64_t>(after.st_size);
  out.file = std::move(file);
  return out;
}

}  // namespace

OpenedFile open_regular_file_at(int dir_fd, const char* name, bool known_regular) {
  if (known_regular) return open_checked(dir_fd, name);
  OpenedFile out;
  struct stat before {};
  if (::fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
    out.error = OsError{errno};
    return out;
  }
  if (!S_ISREG(before.st_mode)) {
    out.status = OpenStatus::NotRegular;
    return out;
  }
  return open_checked(dir_fd, name);
}

OpenedFile open_regular_file(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  OpenedFile out;
  if (name.empty()) {
    out.status = OpenStatus::NotRegular;  // a path ending in '/' names a folder
    return out;
  }
  const int dir_fd = open_folder_any_length(containing_folder(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    out.error = OsError{errno};
    return out;
  }
  out = open_regular_file_at(dir_fd, name.c_str());
  ::close(dir_fd);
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

ReadOutcome read_retrying_at(const ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ReadOutcome{0, OsError{EOVERFLOW}};
  for (;;) {
    const ssize_t n = ::pread(file.fd(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return ReadOutcome{static_cast<std::size_t>(n), std::nullopt};
    if (errno == EINTR) continue;
    return ReadOutcome{0, OsError{errno}};
  }
}

FillOutcome read_exact_at(const ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t count) {
  constexpr auto MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t done = 0;
  while (done < count) {
    if (offset > MAX_OFFSET - done) return FillOutcome{FillStatus::Failed, OsError{EOVERFLOW}};
    const ReadOutcome r = read_retrying_at(file, offset + done, buffer + done, count - done);
    if (r.error) return FillOutcome{FillStatus::Failed, *r.error};
    if (r.count == 0) return FillOutcome{FillStatus::EndedEarly, {}};
    done += r.count;
  }
  return FillOutcome{FillStatus::Filled, {}};
}

}  // namespace quarvex
