#include "platform/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/fs_walk.h"

namespace quarvex {

namespace {

// A table larger than this (many thousands of mounts) is not read: the walk then reads each
// folder's metadata instead.
constexpr std::size_t MOUNT_TABLE_MAX_BYTES = 16u << 20;

// File systems whose own folders can be automount points that the table lists only once they are
// entered: autofs maps, network file systems that cross into the server's mounts, a virtual
// machine's shared folders that announce the host's mounts inside them, and debugfs (its
// "tracing" mounts tracefs).
constexpr std::string_view SELF_MOUNTING[] = {"autofs", "nfs",  "nfs4",     "afs",    "cifs",
                                              "smb3",   "ceph", "virtiofs", "debugfs"};

// A path field of the table, whose space, tab, newline and backslash are written as \ooo.
std::optional<std::string> unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    if (i + 3 >= field.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char c = field[i + k];
      if (c < '0' || c > '7') return std::nullopt;
      value = value * 8 + (c - '0');
    }
    if (value > 0xff) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return out;
}

// Whether `path` lies inside `folder` (`folder` itself included when `or_same`).
bool inside(std::string_view path, std::string_view folder, bool or_same) {
  if (path == folder) return or_same;
  if (folder == "/") return path.starts_with('/');
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

struct Mount {
  std::string point;
  std::string_view type;
};

// One line of the table: ID, parent ID, device, root, mount point, options, optional fields up to
// a lone "-", then the file system type.
std::optional<Mount> parse_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t pos = 0; pos <= line.size();) {
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  if (fields.size() < 8) return std::nullopt;
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 1 >= fields.size() || fields[dash + 1].empty()) return std::nullopt;
  std::optional<std::string> point = unescape(fields[4]);
  if (!point || !point->starts_with('/')) return std::nullopt;
  return Mount{std::move(*point), fields[dash + 1]};
}

}  // namespace

std::optional<bool> mount_below_in(std::string_view mountinfo, std::string_view folder) {
  std::size_t containing_length = 0;
  bool containing_self_mounting = false;
  for (std::size_t pos = 0; pos < mountinfo.size();) {
    const std::size_t end = std::min(mountinfo.find('\n', pos), mountinfo.size());
    const std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const std::optional<Mount> mount = parse_line(line);
    if (!mount) return std::nullopt;
    if (inside(mount->point, folder, false)) return true;
    if (!inside(folder, mount->point, true)) continue;
    // Of the mounts the folder is in, the deepest decides (any of them, where several share it).
    const bool self_mounting = std::ranges::find(SELF_MOUNTING, mount->type) != std::end(SELF_MOUNTING);
    if (mount->point.size() > containing_length) {
      containing_length = mount->point.size();
      containing_self_mounting = self_mounting;
    } else if (mount->point.size() == containing_length) {
      containing_self_mounting = containing_self_mounting || self_mounting;
    }
  }
  if (containing_self_mounting) return std::nullopt;
  return false;
}

std::optional<bool> mount_below(const std::string& path) {
  const std::optional<std::string> folder = canonical_path(path);
  if (!folder) return std::nullopt;

  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string table;
  char buffer[16384];
  bool complete = false;
  while (table.size() <= MOUNT_TABLE_MAX_BYTES) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    table.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!complete || table.empty()) return std::nullopt;
  return mount_below_in(table, *folder);
}

}  // namespace quarvex
