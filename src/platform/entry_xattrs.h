// Extended attributes of one directory entry, named by the open folder that listed it and the
// entry's name there: never through the entry's full path (so no link in a folder above it is
// followed, and no path is too long) and never through the entry itself when it is a link.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

// Reads the attribute `attribute` of the entry `name` in the open folder `dir_fd` into `value`:
// absent when the entry has no such attribute or its file system keeps none of that kind. Any
// other failure is the error, and `value` is then left as it was.
std::optional<OsError> read_entry_xattr(int dir_fd, const char* name, const char* attribute,
                                        std::optional<std::string>& value);

// The attribute names of the entry, each ended by a NUL, into `names`: none when its file system
// keeps no attributes.
std::optional<OsError> list_entry_xattrs(int dir_fd, const char* name, std::string& names);

// Calls `visit` with each name of a list from `list_entry_xattrs`.
template <typename Visit>
void for_each_xattr_name(std::string_view listed, Visit visit) {
  for (std::size_t pos = 0; pos < listed.size();) {
    std::size_t end = listed.find('\0', pos);
    if (end == std::string_view::npos) end = listed.size();
    visit(listed.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Whether the entry carries the attribute `attribute`, learnt from its list of names, which (unlike
// a user.* value) needs no read permission on the entry.
std::optional<OsError> entry_has_xattr(int dir_fd, const char* name, std::string_view attribute, bool& present);

}  // namespace quarvex
