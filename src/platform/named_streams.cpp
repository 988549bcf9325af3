/*
 * Maps extended-attribute names in the user namespace to named streams. Samba's stored streams
 * lose their prefix and their ":$DATA" suffix, other user attributes lose "user.", and Samba's own
 * bookkeeping attributes are dropped. list_named_streams reads an entry's attribute names through
 * list_entry_xattrs and keeps each name that maps to a stream.
 */
#include "platform/named_streams.h"

#include "platform/entry_xattrs.h"

namespace quarvex {

namespace {

constexpr std::string_view USER_PREFIX = "user.";
constexpr std::string_view SAMBA_STREAM_PREFIX = "user.DosStream.";
constexpr std::string_view DATA_SUFFIX = ":$DATA";
constexpr std::string_view ORIGIN_URL = "user.xdg.origin.url";

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_samba_bookkeeping(std::string_view name) {
  return name == "user.DOSATTRIB" || name == "user.DosEAs" || name == "user.DosStreams" ||
         name.starts_with("user.SAMBA_");
}

}  // namespace

std::optional<NamedStream> stream_from_xattr_name(std::string_view xattr_name) {
  if (!xattr_name.starts_with(USER_PREFIX) || is_samba_bookkeeping(xattr_name)) return std::nullopt;
  NamedStream stream;
  if (xattr_name.starts_with(SAMBA_STREAM_PREFIX)) {
    std::string_view rest = xattr_name.substr(SAMBA_STREAM_PREFIX.size());
    // A Samba stream without the :$DATA suffix is not a data stream and is skipped;
    // user.DosStream.Zone.Identifier:$DATA gives the name Zone.Identifier.
    if (!rest.ends_with(DATA_SUFFIX)) return std::nullopt;
    rest.remove_suffix(DATA_SUFFIX.size());
    if (rest.empty()) return std::nullopt;
    stream.name = std::string(rest);
  } else {
    stream.name = std::string(xattr_name.substr(USER_PREFIX.size()));
    if (stream.name.empty()) return std::nullopt;
  }
  // The stream name matches without regard to ASCII case, while the origin-URL attribute must
  // match exactly.
  stream.mark_of_the_web = equals_ascii_ignore_case(stream.name, "Zone.Identifier") || xattr_name == ORIGIN_URL;
  return stream;
}

std::optional<OsError> list_named_streams(int dir_fd, const char* name, std::vector<NamedStream>& out) {
  // out is cleared first, so after an error it holds no streams.
  out.clear();
  std::string listed;
  if (auto error = list_entry_xattrs(dir_fd, name, listed)) return error;
  for_each_xattr_name(listed, [&](std::string_view xattr_name) {
    if (auto stream = stream_from_xattr_name(xattr_name)) out.push_back(std::move(*stream));
  });
  return std::nullopt;
}

}  // namespace quarvex
