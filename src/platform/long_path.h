// Reaching paths longer than one system call takes (PATH_MAX): a folder opened component by
// component, and an absolute path split into its parent folder's descriptor and last name.
#pragma once
#include <string>

namespace quarvex {

// Opens the folder `path` with `flags` (which must hold O_DIRECTORY): one open when the system
// takes the path whole, else one openat per component, each with `flags`. A relative path starts
// at the current folder. -1 with errno set on failure.
int open_folder_any_length(const std::string& path, int flags);

// For an absolute `path`: opens its parent folder (O_PATH) and sets `name` to the last
// component. -1 with errno set when the parent cannot be opened or the path has no parent.
int open_parent_folder(const std::string& path, std::string& name);

}  // namespace quarvex
