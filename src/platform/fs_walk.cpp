#include "platform/fs_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/long_path.h"

namespace quarvex {

namespace {

constexpr int DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

struct DeviceId {
  std::uint32_t major = 0, minor = 0;
  std::uint64_t inode = 0;
  bool known = false;
};

DeviceId identity_of_fd(int fd) {
  struct statx sx {};
  DeviceId id;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_TYPE, &sx) == 0) {
    id = DeviceId{sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, true};
  }
  return id;
}

// Opens a folder by a path of any length, following links.
int open_dir_path(const std::string& path, int& error) {
  const int fd = open_folder_any_length(path, DIR_OPEN_FLAGS);
  error = fd >= 0 ? 0 : errno;
  return fd;
}

struct Listed {
  std::string name;
  unsigned char type;
};

struct Frame {
  DIR* dir = nullptr;  // the listing stream, until the frame has been drained
  int fd = -1;         // descriptor for statx and openat below this folder; -1 while closed
  bool drained = false;
  std::vector<Listed> buffered;  // entries read ahead when the frame had to be closed
  std::size_t buffered_pos = 0;
  int deferred_error = 0;  // a listing error met while draining, reported after the entries
  std::size_t path_len = 0;
  std::string name;  // component below the parent (empty for the location)
  std::uint64_t depth = 0;
  DeviceId id;
};

}  // namespace

struct FsWalker::State {
  std::string root;
  WalkLimits limits;
  std::vector<Frame> frames;
  std::string dir_path;  // the path of the top frame
  std::size_t open_count = 0;
  WalkItem item;
  bool started = false;
  bool finished = false;
  bool last_is_entry = false;
  bool pending_open = false;
  bool info_cached = false;
  std::optional<OsError> info_error;
  FileInfo info;

  ~State() {
    while (!frames.empty()) close_frame(frames.back()), frames.pop_back();
  }

  void close_frame(Frame& f) {
    if (f.dir) {
      closedir(f.dir);
      --open_count;
    } else if (f.fd >= 0) {
      close(f.fd);
      --open_count;
    }
    f.dir = nullptr;
    f.fd = -1;
  }

  // Reads the rest of a frame's listing into memory and lets go of its descriptor.
  void drain_and_close(Frame& f) {
    if (!f.drained && f.dir) {
      while (true) {
        errno = 0;
        dirent* de = readdir(f.dir);
        if (!de) {
          f.deferred_error = errno;
          break;
        }
        if (is_dot(de->d_name)) continue;
        f.buffered.push_back(Listed{de->d_name, de->d_type});
      }
      f.drained = true;
    }
    close_frame(f);
  }

  void enforce_open_limit() {
    std::size_t limit = limits.max_open_dirs == 0 ? 1 : limits.max_open_dirs;
    for (std::size_t i = 0; open_count > limit && i + 1 < frames.size(); ++i) {
      if (frames[i].fd >= 0) drain_and_close(frames[i]);
    }
  }

  // Gives a closed frame its descriptor back, from its nearest open ancestor or the location.
  // The closed ancestors opened on the way keep their descriptors (within the limit), so that
  // climbing out of a deep folder reopens each level once rather than from the top every time.
  int reopen(std::size_t index) {
    std::size_t start = index;
    while (start > 0 && frames[start - 1].fd < 0) --start;
    int error = 0;
    for (std::size_t k = start; k <= index; ++k) {
      int fd = k == 0 ? open_dir_path(root, error)
                      : openat(frames[k - 1].fd, frames[k].name.c_str(), DIR_OPEN_FLAGS | O_NOFOLLOW);
      if (fd < 0) {
        if (k > 0) error = errno;
        enforce_open_limit();
        return error;
      }
      DeviceId now = identity_of_fd(fd);
      const DeviceId& was = frames[k].id;
      if (was.known && (!now.known || now.inode != was.inode || now.major != was.major || now.minor != was.minor)) {
        close(fd);
        enforce_open_limit();
        return ESTALE;  // the folder was replaced while we were below it
      }
      frames[k].fd = fd;
      ++open_count;
    }
    enforce_open_limit();
    return 0;
  }

  static bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
  }

  struct QueuedError {
    std::string path;
    std::uint64_t depth;
    int code;
  };
  std::vector<QueuedError> errors;  // reported before anything else, oldest first
  std::size_t errors_pos = 0;

  void queue_error(const std::string& path, std::uint64_t depth, int code) {
    errors.push_back(QueuedError{path, depth, code});
  }

  bool take_error() {
    if (errors_pos >= errors.size()) return false;
    QueuedError& e = errors[errors_pos++];
    item.is_error = true;
    item.path = std::move(e.path);
    std::size_t slash = item.path.find_last_of('/');
    item.name_offset = slash == std::string::npos ? 0 : slash + 1;
    item.depth = e.depth;
    item.type = WalkEntryType::Directory;
    item.mount_point = false;
    item.error = OsError{e.code};
    last_is_entry = false;
    if (errors_pos == errors.size()) errors.clear(), errors_pos = 0;
    return true;
  }

  void push_frame(int fd, DIR* dir, std::string name, std::uint64_t depth, DeviceId id) {
    Frame f;
    f.dir = dir;
    f.fd = fd;
    f.name = std::move(name);
    f.depth = depth;
    f.id = id;
    f.path_len = dir_path.size();
    frames.push_back(std::move(f));
    ++open_count;
    enforce_open_limit();
  }

  // Opens the location; false (with the error item set) when it cannot be listed.
  bool open_root() {
    int error = 0;
    int fd = open_dir_path(root, error);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) error = errno, close(fd);
      queue_error(root, 0, error);
      return false;
    }
    dir_path = root;
    push_frame(fd, dir, std::string(), 0, identity_of_fd(fd));
    return true;
  }

  // Opens the folder delivered last; false (with the error item set) when it cannot be listed.
  bool open_pending() {
    Frame& parent = frames.back();
    std::string name(item.name());
    int fd = openat(parent.fd, name.c_str(), DIR_OPEN_FLAGS | O_NOFOLLOW);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      int error = errno;
      if (fd >= 0) close(fd);
      queue_error(item.path, item.depth, error);
      return false;
    }
    DeviceId id;
    if (info_cached && !info_error) {
      id = DeviceId{info.dev_major, info.dev_minor, info.inode, true};
    } else {
      id = identity_of_fd(fd);
    }
    std::uint64_t depth = item.depth;
    dir_path = item.path;
    push_frame(fd, dir, std::move(name), depth, id);
    return true;
  }

  // Leaves the top frame and gives the frame below its descriptor back; a folder that cannot be
  // reopened is reported and left, and so on down.
  void pop_frame() {
    close_frame(frames.back());
    frames.pop_back();
    while (!frames.empty()) {
      Frame& top = frames.back();
      dir_path.resize(top.path_len);
      if (top.fd >= 0) return;
      int error = reopen(frames.size() - 1);
      if (error == 0) return;
      queue_error(dir_path, top.depth, error);
      frames.pop_back();
    }
  }

  bool is_mount_point(const FileInfo& child, const Frame& parent) const {
    constexpr std::uint64_t mount_root = STATX_ATTR_MOUNT_ROOT;
    constexpr std::uint64_t automount = STATX_ATTR_AUTOMOUNT;
    if (child.statx_attributes & automount) return true;
    if (child.statx_attributes_mask & mount_root) return (child.statx_attributes & mount_root) != 0;
    return parent.id.known && (child.dev_major != parent.id.major || child.dev_minor != parent.id.minor);
  }

  void set_entry_item(const Frame& parent, const char* name, unsigned char d_type) {
    item.is_error = false;
    item.path.assign(dir_path);
    if (item.path.empty() || item.path.back() != '/') item.path.push_back('/');
    item.name_offset = item.path.size();
    item.path.append(name);
    item.depth = parent.depth + 1;
    item.mount_point = false;
    item.error = OsError{};
    info_cached = false;
    info_error.reset();
    last_is_entry = true;

    bool need_info = d_type == DT_DIR || d_type == DT_UNKNOWN;
    item.type = d_type == DT_DIR ? WalkEntryType::Directory
              : d_type == DT_LNK ? WalkEntryType::Symlink
                                 : WalkEntryType::File;
    if (need_info) {
      info_error = read_file_info_at(parent.fd, name, info);
      info_cached = true;
      if (d_type == DT_UNKNOWN && !info_error) {
        item.type = info.kind == FileKind::Directory ? WalkEntryType::Directory
                  : info.kind == FileKind::Symlink   ? WalkEntryType::Symlink
                                                     : WalkEntryType::File;
      }
      if (item.type == WalkEntryType::Directory && !info_error) item.mount_point = is_mount_point(info, parent);
    }
    pending_open = item.type == WalkEntryType::Directory && (!limits.max_depth || item.depth < *limits.max_depth);
  }

  const WalkItem* next() {
    if (take_error()) return &item;
    if (finished) return nullptr;
    if (!started) {
      started = true;
      if (!open_root()) {
        finished = true;
        take_error();
        return &item;
      }
    }
    if (pending_open) {
      pending_open = false;
      if (!open_pending()) {
        take_error();
        return &item;
      }
    }
    while (!frames.empty()) {
      Frame& top = frames.back();
      int error = 0;
      if (top.drained) {
        if (top.buffered_pos < top.buffered.size()) {
          Listed& entry = top.buffered[top.buffered_pos++];
          set_entry_item(top, entry.name.c_str(), entry.type);
          return &item;
        }
        error = top.deferred_error;
      } else {
        errno = 0;
        if (dirent* de = readdir(top.dir)) {
          if (is_dot(de->d_name)) continue;
          set_entry_item(top, de->d_name, de->d_type);
          return &item;
        }
        error = errno;
      }
      // The folder is done; a listing error is reported after the entries it did give.
      if (error != 0) queue_error(dir_path, top.depth, error);
      pop_frame();
      if (take_error()) return &item;
    }
    finished = true;
    last_is_entry = false;
    return nullptr;
  }
};

FsWalker::FsWalker(std::string root, WalkLimits limits) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  state_->limits = limits;
}

FsWalker::~FsWalker() = default;

const WalkItem* FsWalker::next() { return state_->next(); }

void FsWalker::skip_current() { state_->pending_open = false; }

std::optional<OsError> FsWalker::read_info(FileInfo& out) {
  State& s = *state_;
  if (!s.last_is_entry || s.frames.empty()) return OsError{EINVAL};
  if (!s.info_cached) {
    Frame& parent = s.frames.back();
    // The entry's name ends its path, so the path's own terminator ends the name too.
    const char* name = s.item.path.c_str() + s.item.name_offset;
    s.info_error = read_file_info_at(parent.fd, name, s.info);
    s.info_cached = true;
  }
  if (!s.info_error) out = s.info;
  return s.info_error;
}

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace quarvex
