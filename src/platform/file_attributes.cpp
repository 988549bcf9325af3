#include "platform/file_attributes.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/entry_xattrs.h"

namespace quarvex {

namespace {

std::uint32_t read_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t read_le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// "0x20" (the text form), possibly NUL-terminated; absent when it is not such a text.
std::optional<std::uint32_t> parse_hex_attributes(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (std::size_t i = 2; i < text.size() && text[i] != '\0'; ++i, ++digits) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (digits >= 8) return std::nullopt;
    value = value << 4 | d;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_samba_dos_attributes(std::string_view value) {
  if (auto text = parse_hex_attributes(value)) return text;
  // The binary form (NDR): a NUL-terminated hex text (possibly empty), then the version and the
  // union's switch value (16 bits each, aligned to 2) and the versioned record (aligned to 4),
  // all little-endian with alignment counted from the start of the value.
  const std::size_t nul = value.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const auto align = [](std::size_t offset, std::size_t to) { return (offset + to - 1) / to * to; };
  const std::size_t header = align(nul + 1, 2);
  if (header + 4 > value.size()) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const std::uint16_t version = read_le16(bytes + header);
  const std::size_t record = align(header + 4, 4);
  const unsigned char* p = bytes + std::min(record, value.size());
  const std::size_t body = value.size() > record ? value.size() - record : 0;
  switch (version) {
    case 0xFFFF:
    case 1:  // attributes first
      if (body < 4) return std::nullopt;
      return read_le32(p);
    case 2:
    case 3:
    case 4:
    case 5:  // flags, then attributes
      if (body < 8) return std::nullopt;
      return read_le32(p + 4);
    default:
      return std::nullopt;
  }
}

std::optional<OsError> read_file_attributes(int dir_fd, const char* name, const FileInfo& info,
                                            std::uint32_t& out) {
  const std::uint32_t directory_bit = info.is_dir() ? FILE_ATTR_DIRECTORY : 0;

  std::optional<std::string> value;
  if (auto error = read_entry_xattr(dir_fd, name, "system.ntfs_attrib", value)) return error;
  if (value && value->size() == 4) {
    out = read_le32(reinterpret_cast<const unsigned char*>(value->data())) | directory_bit;
    return std::nullopt;
  }
  // A user.* value needs read permission, its name in the list does not: a file the user may not
  // read but that carries no Samba attribute still has its bits, and only an attribute that is
  // there but cannot be read is an error.
  bool has_samba_attribute = false;
  if (auto error = entry_has_xattr(dir_fd, name, "user.DOSATTRIB", has_samba_attribute)) return error;
  if (has_samba_attribute) {
    if (auto error = read_entry_xattr(dir_fd, name, "user.DOSATTRIB", value)) return error;
    if (auto attributes = value ? parse_samba_dos_attributes(*value) : std::nullopt) {
      out = *attributes | directory_bit;
      return std::nullopt;
    }
  }

  std::uint32_t attributes = directory_bit;
  if (name[0] == '.') attributes |= FILE_ATTR_HIDDEN;
  if ((info.mode & S_IWUSR) == 0 || (info.statx_attributes & STATX_ATTR_IMMUTABLE) != 0)
    attributes |= FILE_ATTR_READONLY;
  const std::uint32_t type = info.mode & S_IFMT;
  if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK) attributes |= FILE_ATTR_SYSTEM;
  if (type == S_IFREG) attributes |= FILE_ATTR_ARCHIVE;
  if (info.statx_attributes & STATX_ATTR_COMPRESSED) attributes |= FILE_ATTR_COMPRESSED;
  if (info.statx_attributes & STATX_ATTR_ENCRYPTED) attributes |= FILE_ATTR_ENCRYPTED;
  out = attributes;
  return std::nullopt;
}

}  // namespace quarvex
