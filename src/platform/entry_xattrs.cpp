#include "platform/entry_xattrs.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace quarvex {

namespace {

// getxattrat and listxattrat (Linux 6.13) name the entry by the folder's descriptor and its name
// in one lookup. The C library headers here may not know them yet; their numbers are the same on
// these architectures.
#if defined(SYS_getxattrat)
constexpr long GETXATTRAT = SYS_getxattrat, LISTXATTRAT = SYS_listxattrat;
#elif defined(__x86_64__) || defined(__aarch64__) || (defined(__riscv) && __riscv_xlen == 64)
constexpr long GETXATTRAT = 464, LISTXATTRAT = 465;
#else
constexpr long GETXATTRAT = -1, LISTXATTRAT = -1;
#endif

struct XattrArgs {  // struct xattr_args, version 0
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

// Cleared once the kernel answers that it lacks the calls.
std::atomic<bool> at_calls_available{GETXATTRAT >= 0};

// Runs the at-call `call`; false when the kernel lacks it (then the /proc form is used).
template <typename Call>
bool try_at_call(Call call, ssize_t& result) {
  if (!at_calls_available.load(std::memory_order_relaxed)) return false;
  result = call();
  if (result >= 0 || (errno != ENOSYS && errno != EPERM)) return true;
  // ENOSYS: an older kernel. EPERM also comes from sandboxes that refuse calls they do not know;
  // the /proc form answers that one request.
  if (errno == ENOSYS) at_calls_available.store(false, std::memory_order_relaxed);
  return false;
}

// Without the at-calls, the path-only calls reach the entry through the folder descriptor's /proc
// link, which stands in for the whole path above the entry; the l-variants leave a final link alone.
class EntryPath {
 public:
  EntryPath(int dir_fd, const char* name) {
    if (dir_fd == AT_FDCWD) {
      path_ = name;
    } else {
      path_ = "/proc/self/fd/" + std::to_string(dir_fd) + "/";
      path_ += name;
    }
  }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

ssize_t get_xattr(int dir_fd, const char* name, const char* attribute, char* buffer, std::size_t size) {
  ssize_t result = -1;
  const auto at_call = [&] {
    XattrArgs args{reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uint32_t>(size), 0};
    return static_cast<ssize_t>(syscall(GETXATTRAT, dir_fd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args));
  };
  if (try_at_call(at_call, result)) return result;
  return lgetxattr(EntryPath(dir_fd, name).c_str(), attribute, buffer, size);
}

ssize_t list_xattrs(int dir_fd, const char* name, char* buffer, std::size_t size) {
  ssize_t result = -1;
  const auto at_call = [&] {
    return static_cast<ssize_t>(syscall(LISTXATTRAT, dir_fd, name, AT_SYMLINK_NOFOLLOW, buffer, size));
  };
  if (try_at_call(at_call, result)) return result;
  return llistxattr(EntryPath(dir_fd, name).c_str(), buffer, size);
}

// Runs `call(buffer, size)` (a get or list call) into a buffer that fits the usual short
// value, sized exactly only when the value is longer; false with errno set on failure.
template <typename Call>
bool read_sized(Call call, std::string& out) {
  std::array<char, 1024> small;
  ssize_t got = call(small.data(), small.size());
  if (got >= 0) {
    out.assign(small.data(), static_cast<std::size_t>(got));
    return true;
  }
  while (errno == ERANGE) {  // longer than the buffer, or it grew between the two calls
    const ssize_t wanted = call(nullptr, 0);
    if (wanted < 0) break;
    std::string buffer(static_cast<std::size_t>(wanted), '\0');
    got = call(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      out = std::move(buffer);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<OsError> read_entry_xattr(int dir_fd, const char* name, const char* attribute,
                                        std::optional<std::string>& value) {
  std::string bytes;
  if (read_sized([&](char* buffer, std::size_t size) { return get_xattr(dir_fd, name, attribute, buffer, size); },
                 bytes)) {
    value = std::move(bytes);
    return std::nullopt;
  }
  // No such attribute, or none of its namespace on this file system (or for this kind of file).
  if (errno == ENODATA || errno == ENOTSUP) {
    value.reset();
    return std::nullopt;
  }
  return OsError{errno};
}

std::optional<OsError> list_entry_xattrs(int dir_fd, const char* name, std::string& names) {
  if (read_sized([&](char* buffer, std::size_t size) { return list_xattrs(dir_fd, name, buffer, size); }, names))
    return std::nullopt;
  // A file system (or a kind of file) without attributes has an empty list, as read_entry_xattr
  // finds no value there.
  if (errno == ENOTSUP) {
    names.clear();
    return std::nullopt;
  }
  return OsError{errno};
}

std::optional<OsError> entry_has_xattr(int dir_fd, const char* name, std::string_view attribute, bool& present) {
  present = false;
  std::string listed;
  if (auto error = list_entry_xattrs(dir_fd, name, listed)) return error;
  for_each_xattr_name(listed, [&](std::string_view listed_name) { present = present || listed_name == attribute; });
  return std::nullopt;
}

}  // namespace quarvex
