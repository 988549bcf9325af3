// Test helper for walk tests: a temporary folder grown into a tree with plain system calls and
// removed through descriptors, so trees deeper than PATH_MAX are made and removed too.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvex::test_support {

inline void remove_tree_at(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  fchmod(fd, 0700);
  DIR* dir = fdopendir(fd);
  std::vector<std::string> names;
  while (dirent* de = readdir(dir)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) remove_tree_at(dirfd(dir), n.c_str());
  closedir(dir);
  unlinkat(parent, name, AT_REMOVEDIR);
}

class TempTree : public TempFolder {
 public:
  TempTree() : root_(TempFolder::path()) {}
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
  // `content`: a path longer than PATH_MAX once levels * 201 exceeds it.
  void deep_chain(int levels, const char* file_name, const std::string& content) const {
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
    close(file);
    close(fd);
  }

 private:
  std::string root_;
};

}  // namespace quarvex::test_support
