// HelperProcess: a small program of ours, started beside the running one, for work that must end
// at once when a search stops (a thread cannot be stopped inside a library call; a process can be
// killed). It shares one room of memory with the thread that owns it and takes one request at a
// time; HelperRoom is its own side of that room.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace quarvex {

// How a request handed to the helper ended.
enum class HelperCallEnd {
  Answered,   // the helper wrote its answer into the room
  Cancelled,  // the cancel flag went up first: the helper was killed and the room freed
  Failed,     // no helper could start, or it died with the request: failure() says how
};

// The owning side, used by one thread only (the helper dies with that thread). The helper starts
// when its room is first asked for (it loads while the request is written) and serves the next
// requests too; it is killed and reaped, and its room freed, when a request is cancelled or fails
// and when the owner goes. The next request then starts a new one in a new room. A forked child's
// copy lets go of the room and the helper untouched (they are its parent's) and starts its own.
class HelperProcess {
 public:
  // `program`: the helper's file name, looked for beside the running executable.
  explicit HelperProcess(std::string program);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The room's payload, grown to at least `bytes` keeping what it holds. A new room (the first,
  // or the one after a request that was not answered) holds zeros. Empty when the system gives no
  // memory: failure() says so.
  std::span<std::byte> room(std::size_t bytes);

  // Hands the request written in the room to the helper, starting one first when none runs, and
  // waits for the answer; `cancel` (may be null) is read while waiting. A helper that ended
  // before it took the request (killed from outside while idle) is replaced once.
  HelperCallEnd call(const std::atomic<bool>* cancel);

  // After a failure: what went wrong, in a few words.
  const std::string& failure() const { return failure_; }

 private:
  // Lets go of the helper and the room without ending the helper (a forked child's copy).
  void forget();
  bool start();
  void end_helper();
  void free_room();
  bool helper_has_ended();
  bool reap(std::string* how);

  std::string program_;
  std::string failure_;
  int pidfd_ = -1;  // the running helper's, -1 when none runs
  int started_by_ = -1;  // the process that made the room and started its helper
  int room_fd_ = -1;
  std::byte* room_ = nullptr;
  std::size_t room_bytes_ = 0;
};

// The helper's side of the room, in the helper process.
class HelperRoom {
 public:
  // Attaches to the room its owner handed over at the start (`argv` as HelperProcess gives it),
  // after arranging to be killed when the owning thread ends; a failure when the owner is gone
  // already or the arguments are not ours.
  static Result<HelperRoom> attach(int argc, char** argv);
  HelperRoom(HelperRoom&& other) noexcept;
  HelperRoom& operator=(HelperRoom&&) = delete;
  ~HelperRoom();

  // Waits for the next request and takes it: the room's payload, which holds it.
  std::span<std::byte> next_request();
  // Hands back the answer written into the payload.
  void answer();

 private:
  HelperRoom(std::byte* room, std::size_t bytes) : room_(room), room_bytes_(bytes) {}
  std::byte* room_;  // null once moved from
  std::size_t room_bytes_;
};

}  // namespace quarvex
