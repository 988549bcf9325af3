// Windows-style attribute bits of one entry: an authoritative extended attribute when the file
// carries one (NTFS or Samba), otherwise bits synthesised from the name and the statx data.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

inline constexpr std::uint32_t FILE_ATTR_READONLY = 0x1;
inline constexpr std::uint32_t FILE_ATTR_HIDDEN = 0x2;
inline constexpr std::uint32_t FILE_ATTR_SYSTEM = 0x4;
inline constexpr std::uint32_t FILE_ATTR_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTR_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTR_TEMPORARY = 0x100;
inline constexpr std::uint32_t FILE_ATTR_REPARSE_POINT = 0x400;
inline constexpr std::uint32_t FILE_ATTR_COMPRESSED = 0x800;
inline constexpr std::uint32_t FILE_ATTR_OFFLINE = 0x1000;
inline constexpr std::uint32_t FILE_ATTR_ENCRYPTED = 0x4000;

// The bits of the entry `name` in the open folder `dir_fd`, whose statx data is `info`, into `out`.
// An attribute that cannot be read is the error: the bits are then unknown, never guessed.
std::optional<OsError> read_file_attributes(int dir_fd, const char* name, const FileInfo& info,
                                            std::uint32_t& out);

// The attribute bits in a Samba user.DOSATTRIB value: the text "0xNN" or the binary record.
std::optional<std::uint32_t> parse_samba_dos_attributes(std::string_view value);

}  // namespace quarvex
