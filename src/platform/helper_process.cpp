#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/file_info.h"
#include "platform/program_path.h"
#include "platform/threads.h"

extern char** environ;

namespace quarvex {

// The handoff: one word in the room's header that both processes wait on.
//
//   state    what the room holds                     moved on by
//   IDLE     nothing yet (a new room is all zeros)   owner: writes a request, then PENDING
//   PENDING  a request the helper has not taken      helper: takes it, RUNNING
//   RUNNING  a request the helper works on           helper: writes the answer, then DONE
//   DONE     the answer                              owner: reads it; its next request, PENDING
//
// In any state the owner may kill the helper (a cancel, a helper found dead, the owner's end):
// the room goes with it, and the next request starts a new helper in a new room. A helper found
// dead while the word says PENDING never saw the request, and a new one takes it (once); found
// dead at RUNNING, it died with the request, which fails.
//
// Each side waits a moment awake for the other before it sleeps on the word (most requests are
// short, and waking a sleeper costs more than one of them), and wakes the other only when that
// one said it sleeps. The owner sleeps in short slices, to look at its cancel flag and at whether
// the helper still lives; the helper sleeps until it is woken, or killed.

namespace {

constexpr std::uint32_t IDLE = 0, PENDING = 1, RUNNING = 2, DONE = 3;

// The room's first bytes; the payload follows.
struct RoomHeader {
  std::uint32_t state;
  std::uint32_t owner_asleep;
  std::uint32_t helper_asleep;
  std::uint32_t unused;
  std::uint64_t bytes;  // the room's size: the helper maps more when it has grown
};
constexpr std::size_t HEADER_BYTES = 64;
static_assert(sizeof(RoomHeader) <= HEADER_BYTES);

// Where the helper finds the room, as the descriptor it is started with.
constexpr int ROOM_FD = 3;
constexpr std::size_t ROOM_START_BYTES = 64 * 1024;
constexpr std::chrono::microseconds AWAKE_WAIT{50};
constexpr std::chrono::milliseconds OWNER_SLICE{5};
constexpr std::chrono::seconds HELPER_SLICE{1};
// P_PIDFD of <linux/wait.h>, which glibc's idtype_t does not name yet.
constexpr idtype_t WAIT_FOR_PIDFD = static_cast<idtype_t>(3);

RoomHeader& header_of(std::byte* room) { return *reinterpret_cast<RoomHeader*>(room); }
std::atomic_ref<std::uint32_t> word(std::uint32_t& w) { return std::atomic_ref<std::uint32_t>(w); }

// Moves the word on, then wakes the other side if it said it sleeps. With the sleeper's own
// order (say so, then look at the word) one of the two always sees the other.
void move_on(std::uint32_t& state, std::uint32_t to, std::uint32_t& other_asleep) {
  word(state).store(to, std::memory_order_seq_cst);
  if (word(other_asleep).load(std::memory_order_seq_cst) != 0) wake_shared_word_waiters(state);
}

// Waits on the word until `ready(state)`, awake for a moment first, then asleep in slices of
// `slice`; `between(state)` runs after each slice and answers whether to stop waiting. True when
// ready.
template <typename Ready, typename Between>
bool wait_for_state(std::uint32_t& state, std::uint32_t& own_asleep, Ready ready, std::chrono::nanoseconds slice,
                    Between between) {
  const auto awake_until = std::chrono::steady_clock::now() + AWAKE_WAIT;
  for (unsigned spins = 1;; ++spins) {
    if (ready(word(state).load(std::memory_order_acquire))) return true;
    if (spins % 64 != 0) {
      cpu_relax();
      continue;
    }
    if (std::chrono::steady_clock::now() >= awake_until) break;
    std::this_thread::yield();
  }
  for (;;) {
    word(own_asleep).store(1, std::memory_order_seq_cst);
    const std::uint32_t seen = word(state).load(std::memory_order_seq_cst);
    if (!ready(seen)) wait_while_shared_word_is(state, seen, slice);
    word(own_asleep).store(0, std::memory_order_relaxed);
    const std::uint32_t now = word(state).load(std::memory_order_acquire);
    if (ready(now)) return true;
    if (between(now)) return false;
  }
}

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

std::size_t round_to_pages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

}  // namespace

HelperProcess::HelperProcess(std::string program) : program_(std::move(program)) {}

HelperProcess::~HelperProcess() {
  end_helper();
  free_room();
}

void HelperProcess::forget() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  free_room();
}

std::span<std::byte> HelperProcess::room(std::size_t bytes) {
  // A forked child's copy names its parent's room and helper: it lets go of them untouched.
  if (room_ && ::getpid() != started_by_) forget();
  const std::size_t need = HEADER_BYTES + bytes;
  if (!room_) {
    const int fd = ::memfd_create("quarvex-helper-room", MFD_CLOEXEC);
    if (fd < 0) {
      failure_ = "no room for the helper: " + OsError{errno}.text();
      return {};
    }
    const std::size_t size = round_to_pages(std::max(need, ROOM_START_BYTES));
    void* map = ::ftruncate(fd, static_cast<off_t>(size)) == 0
                    ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    if (map == MAP_FAILED) {
      failure_ = "no room for the helper: " + OsError{errno}.text();
      ::close(fd);
      return {};
    }
    room_fd_ = fd;
    room_ = static_cast<std::byte*>(map);
    room_bytes_ = size;
    header_of(room_).bytes = size;
    started_by_ = ::getpid();
  } else if (need > room_bytes_) {
    const std::size_t size = round_to_pages(std::max(need, room_bytes_ * 2));
    void* map = ::ftruncate(room_fd_, static_cast<off_t>(size)) == 0
                    ? ::mremap(room_, room_bytes_, size, MREMAP_MAYMOVE)
                    : MAP_FAILED;
    if (map == MAP_FAILED) {
      failure_ = "no room for the helper: " + OsError{errno}.text();
      return {};
    }
    room_ = static_cast<std::byte*>(map);
    room_bytes_ = size;
    header_of(room_).bytes = size;  // published by the request's store of PENDING
  }
  // A helper that starts now loads while the owner writes its request; one that cannot start is
  // tried again, and reported, by call().
  if (pidfd_ < 0) start();
  return {room_ + HEADER_BYTES, room_bytes_ - HEADER_BYTES};
}

bool HelperProcess::start() {
  const auto running = running_program_path();
  if (!running) {
    failure_ = "cannot start " + program_ + ": the running program's folder is unknown";
    return false;
  }
  std::string path = running->substr(0, running->rfind('/') + 1) + program_;
  std::string owner = std::to_string(::getpid());
  char* argv[] = {path.data(), owner.data(), nullptr};

  // The room as descriptor 3, nothing on the standard streams, every other descriptor closed (a
  // library's descriptor without close-on-exec included).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, room_fd_, ROOM_FD);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, ROOM_FD + 1);
  // Signals meant for the program (a terminal's Ctrl+C, a service stop) reach its process group,
  // the helper's too: the program ends its helpers itself, so they must not die first and turn a
  // cancelled test into a failed one.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    failure_ = "cannot start " + program_ + ": " + OsError{error}.text();
    return false;
  }
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    // Not reaped yet, so the pid is still this child's.
    failure_ = "cannot watch " + program_ + ": " + OsError{errno}.text();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  pidfd_ = pidfd;
  return true;
}

bool HelperProcess::helper_has_ended() {
  pollfd p{pidfd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Collects the ended helper (through its pidfd: a pid may already name another process once
// reaped); `how` gets the way it ended. False when it was not ours to collect.
bool HelperProcess::reap(std::string* how) {
  siginfo_t info{};
  int r;
  do r = ::waitid(WAIT_FOR_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
  while (r < 0 && errno == EINTR);
  ::close(pidfd_);
  pidfd_ = -1;
  if (r < 0) return false;
  if (how) {
    *how = info.si_code == CLD_EXITED ? "exit status " + std::to_string(info.si_status)
                                      : "signal " + std::to_string(info.si_status);
  }
  return true;
}

void HelperProcess::end_helper() {
  if (pidfd_ < 0) return;
  // A forked child's copy (ending as its thread ends) names its parent's helper: never killed here.
  if (::getpid() != started_by_) return forget();
  pidfd_kill(pidfd_);
  reap(nullptr);
}

void HelperProcess::free_room() {
  if (room_) ::munmap(room_, room_bytes_);
  if (room_fd_ >= 0) ::close(room_fd_);
  room_ = nullptr;
  room_fd_ = -1;
  room_bytes_ = 0;
}

HelperCallEnd HelperProcess::call(const std::atomic<bool>* cancel) {
  if (!room_) {
    failure_ = "no room for the helper";
    return HelperCallEnd::Failed;
  }
  RoomHeader& h = header_of(room_);
  const auto give_up = [&](HelperCallEnd end) {
    end_helper();
    free_room();
    return end;
  };
  if (pidfd_ < 0 && !start()) return give_up(HelperCallEnd::Failed);
  move_on(h.state, PENDING, h.helper_asleep);

  bool replaced = false;
  std::optional<HelperCallEnd> end;
  const auto between = [&](std::uint32_t) {
    if (raised(cancel)) {
      end = HelperCallEnd::Cancelled;
      return true;
    }
    if (!helper_has_ended()) return false;
    std::string how;
    reap(&how);
    const std::uint32_t state = word(h.state).load(std::memory_order_acquire);
    if (state == DONE) return false;  // answered, then ended: the answer stands
    if (state == PENDING && !replaced) {
      replaced = true;
      if (start()) return false;
    } else {
      failure_ = program_ + " ended unexpectedly (" + how + ")";
    }
    end = HelperCallEnd::Failed;
    return true;
  };
  const auto done = [](std::uint32_t state) { return state == DONE; };
  if (wait_for_state(h.state, h.owner_asleep, done, OWNER_SLICE, between)) return HelperCallEnd::Answered;
  return give_up(*end);
}

Result<HelperRoom> HelperRoom::attach(int argc, char** argv) {
  if (argc != 2) return fail("started without its owner");
  char* end = nullptr;
  const long owner = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') return fail("started without its owner");
  // Killed when the owning thread ends; an owner gone before this line is seen by the check after.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return fail("cannot follow its owner");
  if (::getppid() != static_cast<pid_t>(owner)) return fail("its owner is gone");
  struct stat st {};
  if (::fstat(ROOM_FD, &st) != 0 || st.st_size < static_cast<off_t>(HEADER_BYTES)) return fail("no room");
  const auto bytes = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, ROOM_FD, 0);
  if (map == MAP_FAILED) return fail("cannot map the room");
  return HelperRoom(static_cast<std::byte*>(map), bytes);
}

HelperRoom::HelperRoom(HelperRoom&& other) noexcept : room_(other.room_), room_bytes_(other.room_bytes_) {
  other.room_ = nullptr;
  other.room_bytes_ = 0;
}

HelperRoom::~HelperRoom() {
  if (!room_) return;
  ::munmap(room_, room_bytes_);
  ::close(ROOM_FD);
}

std::span<std::byte> HelperRoom::next_request() {
  const pid_t owner = ::getppid();
  RoomHeader* h = &header_of(room_);
  wait_for_state(h->state, h->helper_asleep, [](std::uint32_t state) { return state == PENDING; }, HELPER_SLICE,
                 [&](std::uint32_t) {
                   // Belt and braces beside the kill at the owning thread's end.
                   if (::getppid() != owner) ::_exit(0);
                   return false;
                 });
  word(h->state).store(RUNNING, std::memory_order_relaxed);
  const std::uint64_t bytes = h->bytes;
  if (bytes > room_bytes_) {
    void* map = ::mremap(room_, room_bytes_, static_cast<std::size_t>(bytes), MREMAP_MAYMOVE);
    // Without the room's new part the request cannot be read: the owner sees the helper die with it.
    if (map == MAP_FAILED) ::_exit(1);
    room_ = static_cast<std::byte*>(map);
    room_bytes_ = static_cast<std::size_t>(bytes);
  }
  return {room_ + HEADER_BYTES, room_bytes_ - HEADER_BYTES};
}

void HelperRoom::answer() {
  RoomHeader& h = header_of(room_);
  move_on(h.state, DONE, h.owner_asleep);
}

}  // namespace quarvex
