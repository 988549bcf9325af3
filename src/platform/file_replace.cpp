#include "platform/file_replace.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/long_path.h"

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

DestinationFolder::DestinationFolder(DestinationFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)) {}

DestinationFolder& DestinationFolder::operator=(DestinationFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
  }
  return *this;
}

DestinationFolder::~DestinationFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OsError> DestinationFolder::open_for(std::string_view destination) {
  std::string_view trimmed = destination;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  if (trimmed == "/") {
    path_ = ".";
    name_ = std::string(destination);
  } else if (slash == std::string_view::npos) {
    path_.clear();
    name_ = std::string(destination);
  } else {
    path_ = slash == 0 ? "/" : std::string(trimmed.substr(0, slash));
    name_ = std::string(destination.substr(slash + 1));
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // O_PATH: the folder is only a place to work in; it needs no read permission.
  // Any length: a folder deeper than PATH_MAX is reached component by component.
  const int fd = open_folder_any_length(path_.empty() ? "." : path_, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  fd_ = fd;
  return std::nullopt;
}

std::optional<OsError> check_new_file_destination(std::string_view destination) {
  DestinationFolder folder;
  if (auto error = folder.open_for(destination)) return error;
  const std::string& name = folder.destination_name();
  // A trailing '/' names a folder, which a new file can never be.
  if (name.empty() || name.back() == '/') return OsError{EISDIR};
  long name_max = ::fpathconf(folder.handle(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  if (name.size() > static_cast<std::size_t>(name_max)) return OsError{ENAMETOOLONG};
  // Write and search permission on the folder (and a file system mounted writable) are what
  // adding an entry to it needs.
  if (::faccessat(folder.handle(), ".", W_OK | X_OK, AT_EACCESS) != 0) return last_error();
  return std::nullopt;
}

std::optional<std::uint32_t> regular_file_permission_bits(const DestinationFolder& folder,
                                                          const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.handle(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(st.st_mode & 0777);
}

namespace {

std::atomic<std::uint64_t> hidden_name_counter{0};
constexpr int MAX_HIDDEN_NAME_ATTEMPTS = 10'000;

// The file system cannot make unnamed files (or the kernel predates them).
bool unnamed_files_unsupported(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

bool names_file(int folder, const std::string& name, std::uint64_t device, std::uint64_t inode) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace

namespace {

// The process id in "{prefix}{process id}-{number}.tmp", written as this program writes both
// numbers (decimal, no sign, no leading zero); none for any other name.
std::optional<pid_t> leftover_process(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const auto whole_number = [](std::string_view digits, std::uint64_t& value) {
    if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size();
  };
  const std::size_t dash = name.find('-');
  std::uint64_t pid = 0, number = 0;
  if (dash == std::string_view::npos || !whole_number(name.substr(0, dash), pid) ||
      !whole_number(name.substr(dash + 1), number) || pid == 0 ||
      pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

bool process_has_ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A lock on the whole file held by the open file description `fd` until it is closed. Such a lock
// is seen by every process on the machine, whatever PID namespace it lives in, and goes with its
// holder's death: a writer holds a write lock on its file, and a leftover is only what the cleaner
// can lock for reading.
bool lock_whole_file(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Removes the regular file `name` (the entry `listed` found) if nobody holds its lock: locked
// first, then checked to be still that entry, removed while locked. Where files take no such lock
// (an old kernel, some network file systems) nothing is removed.
void remove_if_unlocked(int dir, const char* name, const struct stat& listed) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_dev == listed.st_dev && opened.st_ino == listed.st_ino &&
      lock_whole_file(fd, F_RDLCK) &&
      names_file(dir, name, static_cast<std::uint64_t>(listed.st_dev), static_cast<std::uint64_t>(listed.st_ino))) {
    (void)::unlinkat(dir, name, 0);
  }
  ::close(fd);
}

}  // namespace

void remove_leftovers_of_ended_processes(const DestinationFolder& folder,
                                         std::initializer_list<std::string_view> prefixes) {
  const int listing = ::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (listing < 0) return;  // a folder we may add to but not list: nothing is looked at
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const int dir = folder.handle();
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    std::optional<pid_t> pid;
    for (const std::string_view prefix : prefixes) {
      if (!pid && !prefix.empty()) pid = leftover_process(name, prefix);
    }
    if (!pid || !process_has_ended(*pid)) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) {
      continue;
    }
    // A process id can name a live writer that this process cannot see (another PID namespace),
    // so its lock decides.
    remove_if_unlocked(dir, entry->d_name, st);
  }
  ::closedir(entries);
}

PendingFile::~PendingFile() {
  (void)discard();
  file_.close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The write lock that marks the file as ours while it lives, on a description of its own so that
// it lasts through the checked close of the written file until the final name. Where the file
// cannot be opened again, the written file's own description holds it.
// A file system that takes no such lock keeps the file unlocked: no cleaner can lock it either.
bool PendingFile::hold_lock() {
  const auto locked_or_unlockable = [](int fd) {
    return lock_whole_file(fd, F_WRLCK) || errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP;
  };
  const std::string self = "/proc/self/fd/" + std::to_string(file_.handle());
  const int again = ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (again < 0) return locked_or_unlockable(file_.handle());
  if (!locked_or_unlockable(again)) {
    const int code = errno;
    ::close(again);
    errno = code;
    return false;
  }
  lock_fd_ = again;
  return true;
}

std::optional<OsError> PendingFile::create(DestinationFolder folder, Kind kind, std::string_view also_leftovers_of) {
  folder_ = std::move(folder);
  remove_leftovers_of_ended_processes(folder_, {HIDDEN_FILE_PREFIX, also_leftovers_of});
  const int dir = folder_.handle();
  int fd = -1;
  if (kind == Kind::UnnamedWherePossible) {
    do {
      fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && !unnamed_files_unsupported(errno)) return last_error();
  }
  if (fd >= 0) {
    file_ = NewFile(fd);
    return take_as_ours(fd);
  }
  for (int attempt = 0;; ++attempt) {
    hidden_name_ = std::string(HIDDEN_FILE_PREFIX) + std::to_string(current_process_id()) + "-" +
                   std::to_string(hidden_name_counter.fetch_add(1)) + ".tmp";
    fd = ::openat(dir, hidden_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int code = errno;
    if (fd >= 0) {
      file_ = NewFile(fd);
      const std::optional<OsError> error = take_as_ours(fd);
      if (!error && names_file(dir, hidden_name_, device_, inode_)) return std::nullopt;
      // Else a cleaner elsewhere took the name between its making and the lock: a new name.
      if (error && error->code != EAGAIN && error->code != EACCES) return error;
      hidden_name_.clear();
      file_.close();
      if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
    } else if ((code != EEXIST && code != EINTR) || attempt + 1 >= MAX_HIDDEN_NAME_ATTEMPTS) {
      hidden_name_.clear();
      return OsError{code};
    }
    if (attempt + 1 >= MAX_HIDDEN_NAME_ATTEMPTS) return OsError{EEXIST};
  }
}

// Keeps the new file's identity and takes its lock; on failure nothing of it is left.
std::optional<OsError> PendingFile::take_as_ours(int fd) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known) {
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
  if (!known || !hold_lock()) {
    const OsError error = last_error();
    (void)discard();
    file_.close();
    return error;
  }
  return std::nullopt;
}

std::optional<OsError> PendingFile::publish() {
  if (!file_.is_open() || published_) return OsError{EBADF};
  if (auto error = file_.sync()) return error;
  const int dir = folder_.handle();
  const std::string& name = folder_.destination_name();
  if (!link_under(name)) return last_error();
  hidden_name_.clear();
  published_ = true;
  if (auto error = file_.close()) {
    // A late write error: the file under the name may be incomplete, so it goes again.
    if (names_file(dir, name, device_, inode_)) ::unlinkat(dir, name.c_str(), 0);
    return error;
  }
  return std::nullopt;
}

bool PendingFile::link_under(const std::string& name) {
  const int dir = folder_.handle();
  int rc;
  if (hidden_name_.empty()) {
    // Linking an unnamed file by its descriptor needs a privilege; its /proc name does not.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.handle());
    rc = ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) {
      rc = ::linkat(file_.handle(), "", dir, name.c_str(), AT_EMPTY_PATH);
    }
  } else {
    rc = ::renameat2(dir, hidden_name_.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // No rename-without-replace here: a hard link refuses an existing name just the same.
      rc = ::linkat(dir, hidden_name_.c_str(), dir, name.c_str(), 0);
      if (rc == 0) ::unlinkat(dir, hidden_name_.c_str(), 0);
    }
  }
  return rc == 0;
}

std::optional<OsError> PendingFile::name_as(const std::string& name) {
  if (!file_.is_open() || published_) return OsError{EBADF};
  // Synced while it has no name yet: the sync of a large file takes long, and a death meanwhile
  // must leave nothing behind.
  if (!synced_) {
    if (auto error = file_.sync()) return error;
    synced_ = true;
  }
  if (!link_under(name)) return last_error();
  hidden_name_ = name;
  return std::nullopt;
}

std::optional<OsError> PendingFile::publish_replacing() {
  if (!file_.is_open() || published_ || hidden_name_.empty()) return OsError{EBADF};
  if (!synced_) {
    if (auto error = file_.sync()) return error;
  }
  if (auto error = file_.close()) return error;
  const int dir = folder_.handle();
  if (::renameat(dir, hidden_name_.c_str(), dir, folder_.destination_name().c_str()) != 0) return last_error();
  hidden_name_.clear();
  published_ = true;
  return std::nullopt;
}

std::optional<OsError> PendingFile::discard() {
  if (hidden_name_.empty() || published_) return std::nullopt;
  const std::string name = std::exchange(hidden_name_, std::string());
  if (!names_file(folder_.handle(), name, device_, inode_)) return std::nullopt;
  if (::unlinkat(folder_.handle(), name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return std::nullopt;
}

std::string PendingFile::hidden_path() const {
  if (hidden_name_.empty()) return {};
  if (folder_.path().empty()) return hidden_name_;
  if (folder_.path().back() == '/') return folder_.path() + hidden_name_;
  return folder_.path() + "/" + hidden_name_;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quarvex
