// The program's own threads as the operating system sees them: their names (ps, top, debuggers),
// cut to the 15-byte limit the system allows, the word they sleep on until another wakes them, and
// how many CPUs and descriptors they may use.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvex {

inline constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

// The name as the system will store it: at most 15 bytes, never ending inside a UTF-8 sequence.
std::string os_thread_name(std::string_view name);
// Failures are ignored: a thread name is a diagnostic aid only.
void set_current_thread_name(std::string_view name);

// A hint to the CPU inside a spin-wait loop (lets a sibling hardware thread run).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while `word` holds `seen`, at most `limit` (a spurious early return is possible: look
// again). Woken by wake_word_waiters on the same word; the pair works across threads of this
// process only.
void wait_while_word_is(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::nanoseconds limit);
void wake_word_waiters(std::atomic<std::uint32_t>& word);

// The online CPUs this process may run on (its affinity mask may allow fewer); at least 1.
std::size_t usable_cpu_count();

// How many more descriptors this process may open under its soft limit (RLIMIT_NOFILE), less a
// reserve for what the program itself keeps open (standard streams, pipes, the display).
std::size_t spare_descriptor_count();

// Grows the process's descriptor table at once to hold as many descriptors as a search uses
// (at most 1024, within the soft limit). Called before the program starts its threads: the
// system grows the table of a process with several threads only after a pause that holds up
// every thread opening a file meanwhile (milliseconds each time, and a walk grows it twice or
// three times). Nothing is opened or closed that the process holds.
void reserve_descriptor_table();

}  // namespace quarvex
