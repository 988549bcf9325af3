// Naming of the program's own threads as the operating system shows them (ps, top, debuggers);
// the name is cut to the 15-byte limit the system allows.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvex {

inline constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

// The name as the system will store it: at most 15 bytes, never ending inside a UTF-8 sequence.
std::string os_thread_name(std::string_view name);
// Failures are ignored: a thread name is a diagnostic aid only.
void set_current_thread_name(std::string_view name);

}  // namespace quarvex
