// The system's mount table, read once per walk: a walk below a folder with no mount point in it
// needs no metadata of its folders to know that none of them is a mount root.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quarvex {

// Whether a mount point lies strictly below the canonical folder `folder`, by `mountinfo` (the
// text of /proc/self/mountinfo). Absent when the table does not settle it: a line it cannot
// read, or `folder` on a file system that mounts others inside itself without a table entry
// (automount points: network file systems that cross into the server's own mounts on the way,
// debugfs, virtiofs).
std::optional<bool> mount_below_in(std::string_view mountinfo, std::string_view folder);

// The same for `path` (made canonical first) by this process's mount table; absent when the
// table cannot be read or the path made canonical.
std::optional<bool> mount_below(const std::string& path);

}  // namespace quarvex
