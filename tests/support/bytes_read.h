// How much this process has read so far: the bytes its read calls returned, on all its threads
// (files, pipes and sockets alike), from /proc/self/io. A test that must show some work was not
// done counts it here instead of timing it.
#pragma once
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace quarvex::test_support {

// The process's read byte count, or nothing where the kernel keeps no such count.
inline std::optional<std::uint64_t> bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

}  // namespace quarvex::test_support
