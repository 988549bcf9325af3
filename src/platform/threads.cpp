#include "platform/threads.h"

#include <sys/resource.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace quarvex {

std::string os_thread_name(std::string_view name) {
  if (name.size() <= MAX_THREAD_NAME_BYTES) return std::string(name);
  std::size_t cut = MAX_THREAD_NAME_BYTES;
  // Step back over continuation bytes so a multi-byte character is dropped whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  const std::string cut = os_thread_name(name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::size_t usable_cpu_count() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  std::size_t count = online > 0 ? static_cast<std::size_t>(online) : 1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int in_mask = CPU_COUNT(&allowed);
    if (in_mask > 0 && static_cast<std::size_t>(in_mask) < count) count = static_cast<std::size_t>(in_mask);
  }
  return count;
}

std::size_t spare_descriptor_count() {
  constexpr std::size_t RESERVE = 16;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return soft > RESERVE ? soft - RESERVE : 1;
}

}  // namespace quarvex
