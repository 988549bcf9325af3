#include "platform/program_path.h"

#include <unistd.h>

#include <vector>

namespace quarvex {

std::optional<std::string> running_program_path() {
  // /proc/self/exe is a link to the executable; readlink does not say when it cut the name, so
  // a buffer that came back full is grown and read again.
  std::vector<char> buffer(4096);
  while (buffer.size() <= (std::size_t{1} << 20)) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

}  // namespace quarvex
