// Test helper: a fresh temporary folder removed with its contents at the end of the scope, a
// probe for whether its file system takes user.* extended attributes, a whole-file read, the
// sorted names in a folder, and an entry named the way the walk names it (its folder's
// descriptor and its name there).
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/long_path.h"

namespace quarvex::test_support {

class TempFolder {
 public:
  explicit TempFolder(const std::string& parent = std::filesystem::temp_directory_path().string()) {
    std::string pattern = parent + "/quarvex-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Writes `content` to `relative` (its folders made as needed) and returns the full path.
  std::string file(const std::string& relative, const std::string& content = {}) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
  }
  // Makes the folder `relative` (and those above it) and returns its full path.
  std::string folder(const std::string& relative) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full);
    return full.string();
  }

  bool supports_user_xattrs() const {
    const std::string probe = file(".xattr-probe");
    const bool ok = setxattr(probe.c_str(), "user.quarvex-probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
  }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder whose file system takes user.* xattrs: the temp dir first (tmpfs may refuse
// them), then a folder under `fallback_parent`. Null when neither does.
inline std::unique_ptr<TempFolder> folder_with_user_xattrs(const std::string& fallback_parent) {
  for (const std::string& parent : {std::filesystem::temp_directory_path().string(), fallback_parent}) {
    auto folder = std::make_unique<TempFolder>(parent);
    if (folder->ok() && folder->supports_user_xattrs()) return folder;
  }
  return nullptr;
}

// The names of the entries in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The folder above `path`, open as the walk opens folders, and the last component of `path`.
class EntryAt {
 public:
  explicit EntryAt(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    name_ = path.substr(slash + 1);
    folder_ = open_folder_any_length(containing_folder(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~EntryAt() {
    if (folder_ >= 0) close(folder_);
  }
  EntryAt(const EntryAt&) = delete;
  EntryAt& operator=(const EntryAt&) = delete;

  int folder() const { return folder_; }
  const char* name() const { return name_.c_str(); }

 private:
  int folder_ = -1;
  std::string name_;
};

}  // namespace quarvex::test_support
