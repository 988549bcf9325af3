/*
 * Fills a FileInfo by fstat on an already open descriptor, so that the metadata belongs to the
 * very file being read even if its path now names another.
 */
#include "platform/open_file_info.h"

#include <sys/stat.h>

#include <cerrno>

namespace quarvex {

std::optional<OsError> read_open_file_info(const ReadableFile& file, FileInfo& out) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return OsError{errno};
  // Only the type bits of st_mode choose the kind; any type other than a regular file, folder or
  // link counts as Other.
  const unsigned type = st.st_mode & S_IFMT;
  out.kind = type == S_IFREG ? FileKind::Regular
           : type == S_IFDIR ? FileKind::Directory
           : type == S_IFLNK ? FileKind::Symlink
                             : FileKind::Other;
  out.mode = st.st_mode;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified = filetime_from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  out.accessed = filetime_from_unix(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec));
  return std::nullopt;
}

}  // namespace quarvex
