#include "platform/folder_read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/ascii_run.h"
#include "platform/coarse_clock.h"
#include "platform/threads.h"

namespace quarvex::walk_detail {

namespace {

// The pool's lock is taken for a moment at a time by every thread, once or twice a folder: wait
// for it awake for a while before sleeping on it, as each sleep costs the thread that wakes it a
// system call too.
void lock_soon(std::unique_lock<std::mutex>& lock) {
  for (int spins = 0; spins < 100; ++spins) {
    if (lock.try_lock()) return;
    cpu_relax();
  }
  lock.lock();
}

}  // namespace

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

FolderId identity_of_fd(int fd) {
  struct statx sx {};
  FolderId id;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_TYPE | STATX_MODE | STATX_UID, &sx) == 0) {
    id = FolderId{sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, true, sx.stx_mode, sx.stx_uid};
  }
  return id;
}

FolderId identity_of(const FileInfo& info) {
  return FolderId{info.dev_major, info.dev_minor, info.inode, true, info.mode, info.uid};
}

bool is_mount_point(const FileInfo& child, const FolderId& parent) {
  constexpr std::uint64_t mount_root = STATX_ATTR_MOUNT_ROOT;
  constexpr std::uint64_t automount = STATX_ATTR_AUTOMOUNT;
  if (child.statx_attributes & automount) return true;
  if (child.statx_attributes_mask & mount_root) return (child.statx_attributes & mount_root) != 0;
  return parent.known && (child.dev_major != parent.major || child.dev_minor != parent.minor);
}

WalkPlace place_below(const WalkPlace& parent, std::uint64_t index) {
  auto link = std::make_shared<PlaceLink>();
  link->up = parent;
  link->index = index;
  link->depth = parent ? parent->depth + 1 : 1;
  if (parent) {
    link->head_levels = parent->head_levels;
    std::copy_n(parent->head, parent->head_levels, link->head);
  }
  // Held only where every level above is held too.
  if (link->head_levels + 1u == link->depth && link->head_levels < PlaceLink::HEAD_LEVELS &&
      index <= std::numeric_limits<std::uint32_t>::max()) {
    link->head[link->head_levels++] = static_cast<std::uint32_t>(index);
  }
  return link;
}

bool comes_before(const PlaceLink* a, const PlaceLink* b) {
  auto depth = [](const PlaceLink* p) { return p ? p->depth : 0; };
  // The first levels, where both hold them, settle it unless one is above the other there.
  if (a && b) {
    const std::size_t common = std::min(a->head_levels, b->head_levels);
    const auto [at_a, at_b] = std::mismatch(a->head, a->head + common, b->head);
    if (at_a != a->head + common) return *at_a < *at_b;
    // Both held whole: the one above comes first.
    if (a->head_levels == a->depth && b->head_levels == b->depth) return a->depth < b->depth;
  }
  // Up to the same depth; where one is below the other, the one above comes first.
  bool tie = false;
  while (depth(a) > depth(b)) a = a->up.get();
  while (depth(b) > depth(a)) b = b->up.get(), tie = true;
  if (a == b) return tie;
  while (a->up != b->up) a = a->up.get(), b = b->up.get();
  return a->index < b->index;
}

ListedEntry& Listing::add(const char* name, unsigned char type) {
  ListedEntry& entry = entries.emplace_back();
  entry.name = names.size();
  entry.type = type;
  const std::size_t length = std::strlen(name);
  entry.length = static_cast<std::uint32_t>(length);
  const auto* first = reinterpret_cast<const unsigned char*>(name);
  entry.ascii = ascii_run_length(first, first + length) == length;
  names.append(name, length + 1);
  return entry;
}

void Listing::append(Listing&& next) {
  for (ListedEntry entry : next.entries) {
    entry.name += names.size();
    if (entry.info >= 0) entry.info += static_cast<std::int32_t>(infos.size());
    entries.push_back(entry);
  }
  names += next.names;
  for (EntryInfo& info : next.infos) infos.push_back(std::move(info));
}

void read_listing_ahead(int fd, char* buffer, Listing& out, bool& done, int& error, bool folders_read) {
  const std::size_t wanted = out.entries.size() + ENTRIES_READ_AHEAD;
  while (out.entries.size() < wanted) {
    const ssize_t n = getdents64(fd, buffer, LISTING_BUFFER_BYTES);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = true;
      // A folder removed while it is listed reads as ended (ENOENT), as directory streams have it.
      if (n < 0 && errno != ENOENT) error = errno;
      return;
    }
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(n);) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer + pos);
      pos += record->d_reclen;
      if (is_dot(record->d_name)) continue;
      ListedEntry& entry = out.add(record->d_name, record->d_type);
      if (entry.type == DT_UNKNOWN || (entry.type == DT_DIR && folders_read)) {
        EntryInfo& info = out.infos.emplace_back();
        info.error = read_file_info_at(fd, record->d_name, info.info);
        entry.info = static_cast<std::int32_t>(out.infos.size() - 1);
      }
    }
  }
}

FolderReadAhead::FolderReadAhead(std::size_t threads, std::size_t capacity, const FolderRule& rule)
    : capacity_(capacity), rule_(rule), threads_wanted_(threads) {
  // One thread at first, the rest once more than one folder waits to be listed: a walk that never
  // has that (a chain of folders, an empty one) does not pay for starting them.
  threads_.reserve(threads);
  start_threads(std::min<std::size_t>(threads, 1));
}

void FolderReadAhead::start_threads(std::size_t count) {
  while (threads_.size() < count) {
    // Fewer threads where the system gives no more; with none the walk lists every folder itself.
    try {
      threads_.push_back(start_named_thread("quarvex-lister", [this] { run(); }));
    } catch (const std::system_error&) {
      threads_wanted_ = threads_.size();
      return;
    }
  }
}

FolderReadAhead::~FolderReadAhead() {
  {
    std::unique_lock lock = hold_lock();
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FolderReadAhead::choose(Listing& listing, const std::shared_ptr<SharedFolder>& folder, const FolderId& id,
                             std::uint64_t depth, const WalkPlace& place, std::size_t from) {
  // A folder among the walk's next two items would be listed no sooner by a thread (woken first)
  // than by the walk itself: a chain of folders one in another is walked as fast as alone.
  listing.considered = std::max(listing.considered, std::min(from + 2, listing.entries.size()));
  if (listing.considered >= listing.entries.size()) return;
  std::vector<std::shared_ptr<AheadFolder>> chosen = gather(listing, folder, id, depth, place, MAX_WAITING);
  if (!chosen.empty()) enqueue(chosen);
}

std::vector<std::shared_ptr<AheadFolder>> FolderReadAhead::gather(Listing& listing,
                                                                  const std::shared_ptr<SharedFolder>& folder,
                                                                  const FolderId& id, std::uint64_t depth,
                                                                  const WalkPlace& place, std::size_t waiting_room) {
  std::vector<std::shared_ptr<AheadFolder>> chosen;
  if (!rule_.opens_at(depth + 1)) {
    listing.considered = listing.entries.size();
    return chosen;
  }
  for (; listing.considered < listing.entries.size() && waiting_.load(std::memory_order_relaxed) < waiting_room;
       ++listing.considered) {
    ListedEntry& entry = listing.entries[listing.considered];
    if (entry.ahead >= 0) continue;
    FolderId entry_id;  // unknown where folders are not read: the walk then only checks it is still there
    bool mount_root = false;
    if (entry.info >= 0) {
      // A folder whose metadata could not be read is left to the walk, which reports what it meets.
      const EntryInfo& info = listing.infos[static_cast<std::size_t>(entry.info)];
      if (info.error || !info.info.is_dir()) continue;
      mount_root = rule_.mount_root(info.info, id);
      entry_id = identity_of(info.info);
    } else if (entry.type != DT_DIR || rule_.folders_read) {
      continue;
    }
    if (!rule_.enters(depth + 1, mount_root, listing.name_of(entry), entry.ascii)) continue;
    auto ahead = std::make_shared<AheadFolder>();
    ahead->place = place_below(place, listing.first_place + listing.considered);
    ahead->name = listing.name_of(entry);
    ahead->depth = depth + 1;
    ahead->id = entry_id;
    ahead->parent = folder;
    entry.ahead = static_cast<std::int32_t>(listing.ahead.size());
    listing.ahead.push_back(ahead);
    waiting_.fetch_add(1, std::memory_order_relaxed);
    chosen.push_back(std::move(ahead));
  }
  return chosen;
}

void FolderReadAhead::enqueue(std::vector<std::shared_ptr<AheadFolder>>& chosen) {
  // One folder waiting is for the thread already there; more may keep more of them busy.
  if (waiting_.load(std::memory_order_relaxed) > 1) start_threads(threads_wanted_);
  std::unique_lock lock = hold_lock();
  enqueue_locked(chosen);
  // One thread is woken here; each thread that takes a folder wakes the next while more wait
  // (a wake costs the waker a system call: the walk pays for one, not one per folder).
  const bool wake = sleeping_ > 0;
  lock.unlock();
  if (wake) work_.notify_one();
}

void FolderReadAhead::enqueue_locked(std::vector<std::shared_ptr<AheadFolder>>& chosen) {
  // Folders dropped while they waited stay in the heap until they come to its top; clear them out
  // before they outnumber the living.
  if (queue_.size() > 2 * waiting_.load(std::memory_order_relaxed) + 1024) {
    std::erase_if(queue_, [](const Queued& q) {
      return q.folder->state.load(std::memory_order_relaxed) != AheadFolder::State::Queued;
    });
    std::make_heap(queue_.begin(), queue_.end(), LaterInWalk{});
  }
  for (auto& folder : chosen) {
    queue_.push_back(Queued{folder->place.get(), std::move(folder)});
    std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
  }
}

void FolderReadAhead::unchoose_waiting(Listing& listing) {
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    ListedEntry& entry = listing.entries[i];
    if (entry.ahead < 0) continue;
    std::shared_ptr<AheadFolder>& ahead = listing.ahead[static_cast<std::size_t>(entry.ahead)];
    if (!ahead || !drop_waiting(*ahead)) continue;
    ahead.reset();
    entry.ahead = -1;
    listing.considered = std::min(listing.considered, i);
  }
}

// Drops a folder that waits to be listed; false when a thread has begun it already.
bool FolderReadAhead::drop_waiting(AheadFolder& folder) {
  auto queued = AheadFolder::State::Queued;
  if (!folder.state.compare_exchange_strong(queued, AheadFolder::State::Dropped)) return false;
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  folder.parent.reset();
  return true;
}

template <typename Done>
void FolderReadAhead::await_listed(const void* awaited, Done done) {
  // A folder being listed is usually done within microseconds: wait for it awake, rather than
  // pay for sleeping and being woken, and only then sleep.
  // On a busy machine the thread listing it may itself wait for a CPU: give ours up soon.
  for (int spins = 0; spins < 1000 && !done(); ++spins) cpu_relax();
  for (int yields = 0; yields < 20 && !done(); ++yields) std::this_thread::yield();
  if (!done()) {
    std::unique_lock lock = hold_lock();
    awaited_ = awaited;
    listed_.wait(lock, done);
    awaited_ = nullptr;
  }
}

// Only the walk's own folder wakes it: a wake for any other would only put it back to sleep.
void FolderReadAhead::wake_walk_for(const void* listed) {
  if (awaited_ == listed) listed_.notify_all();
}

std::shared_ptr<AheadFolder> FolderReadAhead::take(const std::shared_ptr<AheadFolder>& folder) {
  using State = AheadFolder::State;
  for (;;) {
    await_listed(folder.get(), [&] { return folder->state.load() != State::Listing; });
    switch (folder->state.load()) {
      case State::Listed:
        folder->state.store(State::Taken);
        give_back_room();
        return folder;
      case State::Queued:
        if (drop_waiting(*folder)) return nullptr;
        break;  // a thread has just begun it: wait for it
      case State::Listing:
        break;
      case State::Failed:
      case State::Taken:
      case State::Dropped:
        folder->state.store(State::Dropped);
        return nullptr;
    }
  }
}

void FolderReadAhead::give_back_room() {
  open_.fetch_sub(1);
  wake_for_room();
}

void LeftBehind::take(LeftBehind& more) {
  auto move_all = [](auto& to, auto& from) {
    if (to.empty()) {
      to.swap(from);
    } else {
      for (auto& x : from) to.push_back(std::move(x));
      from.clear();
    }
  };
  move_all(folders, more.folders);
  move_all(listings, more.listings);
  move_all(records, more.records);
}

bool FolderReadAhead::close_later(LeftBehind& left) {
  {
    std::unique_lock lock = hold_lock();
    // Where every thread sleeps (a chain of folders gives them nothing to list), waking one costs
    // more than the walk's closing and freeing them itself.
    if (sleeping_ == threads_.size() && to_close_.empty()) return false;
    // Counted as the pool's before the walk stops counting them.
    open_.fetch_add(left.folders.size());
    to_close_.take(left);
    // A thread at work sees them once it is done with its folder; one is woken for them only
    // where they pile up (that one may be reading a slow folder).
    if (to_close_.folders.size() < 4 * LeftBehind::FOLDERS) return true;
  }
  work_.notify_one();
  return true;
}

void FolderReadAhead::read_part(const std::shared_ptr<ListingPart>& part) {
  {
    std::unique_lock lock = hold_lock();
    parts_.push_back(part);
  }
  work_.notify_one();
}

void FolderReadAhead::wait_for(const ListingPart& part) {
  await_listed(&part, [&] { return part.read.load(); });
}

std::unique_lock<std::mutex> FolderReadAhead::hold_lock() {
  std::unique_lock lock(mutex_, std::defer_lock);
  lock_soon(lock);
  return lock;
}

void FolderReadAhead::walk_holds(std::size_t open) {
  walk_open_.store(open);
  wake_for_room();
}

bool FolderReadAhead::has_room() const { return open_.load() + walk_open_.load() < capacity_; }

// Threads that wait for room are woken once a quarter of it is free, not at every folder taken.
void FolderReadAhead::wake_for_room() {
  if (!room_wanted_.load()) return;
  const std::size_t held = open_.load() + walk_open_.load();
  if (held + std::max<std::size_t>(capacity_ / 4, 1) > capacity_) return;
  {
    std::unique_lock lock = hold_lock();
    room_wanted_.store(false, std::memory_order_relaxed);
  }
  work_.notify_all();
}

void FolderReadAhead::drop(const std::shared_ptr<AheadFolder>& folder) { drop_any(*folder); }

void FolderReadAhead::let_go(AheadFolder& taken) {
  taken.folder.reset();
  for (const auto& below : taken.listing.ahead) {
    if (below) drop_any(*below);
  }
  taken.listing = Listing{};
}

void FolderReadAhead::drop_any(AheadFolder& folder) {
  using State = AheadFolder::State;
  for (;;) {
    State state = folder.state.load();
    switch (state) {
      case State::Queued:
        if (drop_waiting(folder)) return;
        continue;
      case State::Listing:
        // The thread listing it lets it go when done.
        if (folder.state.compare_exchange_strong(state, State::Dropped)) return;
        continue;
      case State::Listed:
        folder.state.store(State::Dropped);
        give_back_room();
        let_go(folder);
        return;
      case State::Failed:
      case State::Taken:
      case State::Dropped:
        folder.state.store(State::Dropped);
        return;
    }
  }
}

// A thread of the pool: it waits for work and does the first kind there is (folders the walk
// left to close, a part of a listing it waits for, the next folder in walk order). The lock is
// held between the steps; each takes its work under it and lets go of it while it works.
void FolderReadAhead::run() {
  auto buffer = std::make_unique_for_overwrite<char[]>(LISTING_BUFFER_BYTES);
  std::unique_lock lock = hold_lock();
  while (await_work(lock)) {
    if (!to_close_.empty()) {
      close_left_behind(lock);
    } else if (!parts_.empty()) {
      read_next_part(lock, buffer.get());
    } else {
      list_next_folder(lock, buffer.get());
    }
  }
}

bool FolderReadAhead::await_work(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (stopping_) return false;
    if (!to_close_.empty() || !parts_.empty()) return true;
    if (!queue_.empty()) {
      // Wanted before looking, so that room made meanwhile is never missed.
      room_wanted_.store(true);
      if (has_room()) {
        room_wanted_.store(false);
        return true;
      }
    }
    ++sleeping_;
    work_.wait(lock);
    --sleeping_;
  }
}

void FolderReadAhead::close_left_behind(std::unique_lock<std::mutex>& lock) {
  LeftBehind closing;
  closing.take(to_close_);
  lock.unlock();
  const std::size_t count = closing.folders.size();
  closing = LeftBehind{};
  open_.fetch_sub(count);
  wake_for_room();
  lock_soon(lock);
}

void FolderReadAhead::read_next_part(std::unique_lock<std::mutex>& lock, char* buffer) {
  std::shared_ptr<ListingPart> part = std::move(parts_.back());
  parts_.pop_back();
  lock.unlock();
  try {
    read_listing_ahead(part->folder->fd(), buffer, part->listing, part->done, part->error, rule_.folders_read);
  } catch (const std::bad_alloc&) {
    // The walk delivers what was read and reports the shortage as the listing's error.
    part->done = true;
    part->error = ENOMEM;
  }
  lock_soon(lock);
  part->read.store(true);
  wake_walk_for(part.get());
}

void FolderReadAhead::list_next_folder(std::unique_lock<std::mutex>& lock, char* buffer) {
  std::shared_ptr<AheadFolder> folder = start_first_queued(lock);
  if (!folder) return;
  std::vector<std::shared_ptr<AheadFolder>> below;
  const bool read = open_and_list(*folder, buffer, below);
  settle(*folder, read, below);
  lock_soon(lock);
  // This thread goes on with one of them itself, and wakes another as it takes it.
  enqueue_locked(below);
  wake_walk_for(folder.get());
}

std::shared_ptr<AheadFolder> FolderReadAhead::start_first_queued(std::unique_lock<std::mutex>& lock) {
  using State = AheadFolder::State;
  std::pop_heap(queue_.begin(), queue_.end(), LaterInWalk{});
  std::shared_ptr<AheadFolder> folder = std::move(queue_.back().folder);
  queue_.pop_back();
  State queued = State::Queued;
  if (!folder->state.compare_exchange_strong(queued, State::Listing)) return nullptr;  // dropped while it waited
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  open_.fetch_add(1);
  const bool pass_on = sleeping_ > 0 && !queue_.empty() && has_room();
  lock.unlock();
  if (pass_on) work_.notify_one();
  return folder;
}

bool FolderReadAhead::open_and_list(AheadFolder& folder, char* buffer, std::vector<std::shared_ptr<AheadFolder>>& below) {
  const int fd = openat(folder.parent->fd(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  folder.parent.reset();
  if (fd < 0) return false;
  try {
    folder.folder = std::make_shared<SharedFolder>(fd);
    read_listing_ahead(fd, buffer, folder.listing, folder.listing_done, folder.listing_error, rule_.folders_read);
    folder.listed_at = coarse_steady_now();
    // The folders below it are chosen too, within half the room for waiting folders, so that the
    // walk's own folders always find room.
    below = gather(folder.listing, folder.folder, folder.id, folder.depth, folder.place, MAX_WAITING / 2);
    return true;
  } catch (const std::bad_alloc&) {
    // Left to the walk, which meets the shortage where it can report it.
    if (!folder.folder) close(fd);
    for (const auto& f : folder.listing.ahead) {
      if (f) f->state.store(AheadFolder::State::Dropped);
    }
    waiting_.fetch_sub(folder.listing.ahead.size(), std::memory_order_relaxed);
    below.clear();
    return false;
  }
}

void FolderReadAhead::settle(AheadFolder& folder, bool read, std::vector<std::shared_ptr<AheadFolder>>& below) {
  using State = AheadFolder::State;
  State listing = State::Listing;
  const bool listed = folder.state.compare_exchange_strong(listing, read ? State::Listed : State::Failed);
  if (listed && read) return;
  // Dropped while listed, or failed: nobody will take what was read.
  open_.fetch_sub(1);
  for (const auto& f : below) f->state.store(State::Dropped);
  waiting_.fetch_sub(below.size(), std::memory_order_relaxed);
  below.clear();
  folder.folder.reset();
  folder.listing = Listing{};
}

}  // namespace quarvex::walk_detail
