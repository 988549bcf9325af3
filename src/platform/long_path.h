// Opening a path longer than one system call takes (PATH_MAX), component by component, and the
// folder part of a path that such an open starts from.
#pragma once
#include <string>
#include <string_view>

namespace quarvex {

// Opens the folder `path` with `flags` (which must hold O_DIRECTORY, or O_PATH to open a file of
// any kind): one open when the system takes the path whole, else one openat per component, each
// with `flags`, holding at most two descriptors at a time. Links in the path are followed as the
// system follows them. A relative path starts at the current folder. -1 with errno set on failure.
int open_folder_any_length(const std::string& path, int flags);

// The folder that holds `path`: "/" for an entry of the root, "." for a bare name.
std::string containing_folder(std::string_view path);

}  // namespace quarvex
