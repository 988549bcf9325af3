// Test helper for walk tests: a temporary folder grown into a tree with plain system calls and
// removed through descriptors, so trees deeper than PATH_MAX are made and removed too; and the
// count of descriptors the process holds, for tests that bound them.
#pragma once
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvex::test_support {

constexpr int TREE_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` below `parent` for removal, making it readable first if need be.
inline int open_for_removal(int parent, const char* name) {
  int fd = openat(parent, name, TREE_DIR_FLAGS);
  if (fd < 0 && errno == EACCES && fchmodat(parent, name, 0700, 0) == 0) fd = openat(parent, name, TREE_DIR_FLAGS);
  if (fd >= 0) fchmod(fd, 0700);
  return fd;
}

// Removes the entry `name` below `parent` with everything in it, however deep, holding three
// descriptors at most: down to a folder without subfolders, empty it, remove it, back up by "..".
inline void remove_tree_at(int parent, const char* name) {
  int fd = open_for_removal(parent, name);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  std::vector<std::string> names{name};  // the folders from `parent` down to `fd`
  while (fd >= 0) {
    std::string sub;
    DIR* dir = fdopendir(dup(fd));
    while (dirent* de = dir ? readdir(dir) : nullptr) {
      const std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      if (unlinkat(fd, n.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
        sub = n;
        break;
      }
    }
    if (dir) closedir(dir);
    const int below = sub.empty() ? -1 : open_for_removal(fd, sub.c_str());
    if (below >= 0) {
      close(fd);
      fd = below;
      names.push_back(sub);
      continue;
    }
    if (!sub.empty()) {
      close(fd);  // a subfolder that cannot be opened: leave the rest
      return;
    }
    const int up = names.size() == 1 ? parent : openat(fd, "..", TREE_DIR_FLAGS);
    close(fd);
    unlinkat(up, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
    fd = names.empty() ? -1 : up;
  }
}

class TempTree : public TempFolder {
 public:
  TempTree() : root_(TempFolder::path()) {}
  // Below `parent` (a file system of a kind the test needs) in place of the temporary folder.
  explicit TempTree(const std::string& parent) : TempFolder(parent), root_(TempFolder::path()) {}
  ~TempTree() {
    if (!root_.empty()) remove_tree_at(AT_FDCWD, root_.c_str());
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void dir(const std::string& rel) const { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0) << rel; }
  void file(const std::string& rel, const std::string& content = "") const {
    int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  void files(const std::string& prefix, int count) const {
    for (int i = 0; i < count; ++i) file(prefix + std::to_string(i));
  }
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(symlink(target.c_str(), path(rel).c_str()), 0) << rel;
  }
  // `levels` nested folders of 200-character names and, at the bottom, `file_name` holding
  // `content`: a path longer than PATH_MAX once levels * 201 exceeds it. `with_file`, when
  // given, is called with the new file's descriptor.
  void deep_chain(int levels, const char* file_name, const std::string& content,
                  const std::function<void(int)>& with_file = {}) const {
    const std::string long_name(200, 'n');
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; ++i) {
      ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
      int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    int file = openat(fd, file_name, O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    if (with_file) with_file(file);
    close(file);
    close(fd);
  }
  // Folders `fanout` wide and `levels` deep below `rel` (the root when empty), named "d0".."dN"
  // with "f0".."fM" files (`files` each) beside them: many folders of a few entries, as most
  // trees are.
  void branching(int fanout, int levels, int files, const std::string& rel = "") const {
    const std::string prefix = rel.empty() ? "" : rel + "/";
    for (int f = 0; f < files; ++f) file(prefix + "f" + std::to_string(f));
    if (levels == 0) return;
    for (int d = 0; d < fanout; ++d) {
      dir(prefix + "d" + std::to_string(d));
      branching(fanout, levels - 1, files, prefix + "d" + std::to_string(d));
    }
  }
  // `levels` nested folders named `folder`, each holding one empty file named `file_name`.
  void nested(int levels, const char* folder, const char* file_name) const {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      const int file = openat(fd, file_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      close(file);
      ASSERT_EQ(mkdirat(fd, folder, 0755), 0);
      const int next = openat(fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    ASSERT_GE(fd, 0);
    close(fd);
  }

 private:
  std::string root_;
};

// The descriptors this process has open (the count's own listing left out).
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* de = readdir(dir)) n += de->d_name[0] != '.';
  closedir(dir);
  return n - 1;
}

}  // namespace quarvex::test_support
