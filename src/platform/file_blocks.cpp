/*
 * Takes an open file's size and last-write time from fstat, and fills a buffer with exactly a
 * given byte count from an offset by repeated pread calls, so a short read only ends the loop at
 * end of file.
 */
#include "platform/file_blocks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace quarvex {

std::optional<OsError> read_open_file_stamp(const ReadableFile& file, FileStamp& out) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return OsError{errno};
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.last_write = filetime_from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  return std::nullopt;
}

FillOutcome read_exact_at(const ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t count) {
  constexpr auto MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t done = 0;
  while (done < count) {
    // Checked each round so that offset + done never exceeds the largest off_t before the cast.
    if (offset > MAX_OFFSET - done) return FillOutcome{FillStatus::Failed, OsError{EOVERFLOW}};
    const ssize_t n = ::pread(file.fd(), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FillOutcome{FillStatus::Failed, OsError{errno}};
    }
    if (n == 0) return FillOutcome{FillStatus::EndedEarly, {}};
    done += static_cast<std::size_t>(n);
  }
  return FillOutcome{FillStatus::Filled, {}};
}

}  // namespace quarvex
