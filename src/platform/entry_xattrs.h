// Extended attributes of one directory entry, named by the open folder that listed it and the
// entry's name there: never through the entry's full path (so no link in a folder above it is
// followed, and no path is too long) and never through the entry itself when it is a link.
#pragma once
#include <optional>
#include <string>

#include "platform/file_info.h"

namespace quarvex {

// Reads the attribute `attribute` of the entry `name` in the open folder `dir_fd` into `value`:
// absent when the entry has no such attribute or its file system keeps none of that kind. Any
// other failure is the error, and `value` is then left as it was.
std::optional<OsError> read_entry_xattr(int dir_fd, const char* name, const char* attribute,
                                        std::optional<std::string>& value);

// The attribute names of the entry, each ended by a NUL, into `names`.
std::optional<OsError> list_entry_xattrs(int dir_fd, const char* name, std::string& names);

}  // namespace quarvex
