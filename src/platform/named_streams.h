// The named data streams of one file as Linux keeps them (user.* extended attributes, including
// Samba's stored streams), and which of them mark the file as downloaded from the web.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_info.h"

namespace quarvex {

struct NamedStream {
  std::string name;            // the stream name without the "user." or Samba wrapping
  bool mark_of_the_web = false;
};

// Lists the streams of the entry `name` in the open folder `dir_fd`, without following the entry
// when it is a link. A file system without extended attributes has no streams; that is no error.
std::optional<OsError> list_named_streams(int dir_fd, const char* name, std::vector<NamedStream>& out);

// The stream an extended-attribute name stands for; absent for Samba's bookkeeping, non-data
// Samba streams and attributes outside the user namespace.
std::optional<NamedStream> stream_from_xattr_name(std::string_view xattr_name);

}  // namespace quarvex
