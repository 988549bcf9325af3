// The walk's folders listed ahead of it on a pool of threads: the rule for which folders are
// opened (the walk's and the pool's), the listing records (with the metadata the walk reads of
// folders), the bounded read of one listing, and the pool that lists the folders the walk will
// enter next. Only fs_walk.cpp uses it; the walk itself stays in order.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_info.h"
#include "platform/fs_walk.h"

namespace quarvex::walk_detail {

// A folder's identity and what decides whether it can be searched.
struct FolderId {
  std::uint32_t major = 0, minor = 0;
  std::uint64_t inode = 0;
  bool known = false;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
};
FolderId identity_of_fd(int fd);
FolderId identity_of(const FileInfo& info);

// Whether a listed name is "." or "..", which the walk leaves out.
bool is_dot(const char* name);

// A folder on which another file system is mounted, or an automount point.
bool is_mount_point(const FileInfo& child, const FolderId& parent);

// Which folders are opened: the walk asks it of each folder it delivers, the pool of each folder
// it would list ahead, so that nothing is read ahead that the walk leaves closed. A link is never
// a folder here (the listing's type, or metadata read without following, says which is one).
struct FolderRule {
  std::optional<std::uint64_t> max_depth;
  // Folders' metadata is read with the listings, to tell mount roots; without it the walk has
  // found that none lies below its location.
  bool folders_read = true;
  FolderSkip skip_folder;

  // Whether folders at `depth` are opened at all (deeper ones are delivered only).
  bool opens_at(std::uint64_t depth) const { return !max_depth || depth < *max_depth; }
  // Whether the folder `info` (read with the listing of `parent`) is a mount root.
  bool mount_root(const FileInfo& info, const FolderId& parent) const {
    return folders_read && is_mount_point(info, parent);
  }
  // Whether the folder `name` at `depth` is entered (`ascii`: its name is known to be ASCII).
  bool enters(std::uint64_t depth, bool mount_root, std::string_view name, bool ascii) const {
    return opens_at(depth) && !mount_root && !(skip_folder && skip_folder(name, ascii));
  }
};

// Metadata read with the listing (for folders and entries of no listed type, as the walk needs it).
struct EntryInfo {
  FileInfo info;
  std::optional<OsError> error;
};

struct AheadFolder;

struct ListedEntry {
  std::size_t name = 0;  // where the name (NUL-terminated) starts in Listing::names
  std::uint32_t length = 0;  // the name's, without its NUL
  unsigned char type = 0;
  bool ascii = false;  // the name is all ASCII
  std::int32_t info = -1;   // index in Listing::infos, or -1 when not read with the listing
  std::int32_t ahead = -1;  // index in Listing::ahead: this folder, being listed ahead
};

// Where a folder comes in the walk: the place of its entry in its parent's listing, below the
// parent's own place (shared, so that a deep folder costs one link, not its whole path). Null is
// the location.
struct PlaceLink {
  std::shared_ptr<const PlaceLink> up;
  std::uint64_t index = 0;
  std::uint64_t depth = 0;
  // The indices of the first levels of the way down (head[0] below the location), where each
  // fits: two places are mostly told apart by them alone, without following a link. `head_levels`
  // counts the levels held, up to the first that did not fit.
  static constexpr std::size_t HEAD_LEVELS = 12;
  std::uint32_t head[HEAD_LEVELS];
  std::uint8_t head_levels = 0;
};
using WalkPlace = std::shared_ptr<const PlaceLink>;
WalkPlace place_below(const WalkPlace& parent, std::uint64_t index);
// Whether `a` comes before `b` in the walk (a folder comes before what is below it).
bool comes_before(const PlaceLink* a, const PlaceLink* b);

// Entries read from a folder and not yet delivered.
struct Listing {
  std::uint64_t first_place = 0;  // the place of entries[0] among all the folder's entries
  std::vector<ListedEntry> entries;
  // The entries' names one after another, each ended by a NUL: one allocation for a listing, not
  // one for each long name (and one free, on the walk's thread, where a thread of the pool read it).
  std::string names;
  std::vector<EntryInfo> infos;
  std::vector<std::shared_ptr<AheadFolder>> ahead;
  std::size_t considered = 0;  // entries before this one were looked at for listing ahead

  // Measures the name and looks whether it is ASCII on the way (for the walk, which delivers it
  // on another thread: what this thread has learned of it costs that one nothing).
  ListedEntry& add(const char* name, unsigned char type);
  // The entries of `next` (read after these, none of them chosen ahead) after these.
  void append(Listing&& next);
  const char* name_of(const ListedEntry& entry) const { return names.data() + entry.name; }
};

// Listing records are read straight into a buffer (no directory stream, which costs two more
// calls per folder to set up).
constexpr std::size_t LISTING_BUFFER_BYTES = 32 * 1024;
// Entries read ahead of the walk per folder, at least (whole buffers are read): a larger folder
// goes on being listed as the walk takes its entries, so memory stays bounded.
constexpr std::size_t ENTRIES_READ_AHEAD = 4096;

// Reads whole buffers of the open folder `fd` into `out` until it holds ENTRIES_READ_AHEAD more
// entries or the listing ends (`done`, with a listing error in `error`), reading the metadata of
// untyped entries on the way, and of folders with `folders_read`. "." and ".." are left out.
void read_listing_ahead(int fd, char* buffer, Listing& out, bool& done, int& error, bool folders_read);

// A folder listed ahead less than this long before the walk comes to it is entered as listed,
// as fresh as a folder the walk lists itself (whose later entries are delivered later still);
// one listed earlier is first checked to be still there, as if opened then.
constexpr std::chrono::milliseconds LISTING_FRESH_FOR{10};

// The next part of a large folder's listing, read by a thread of the pool while the walk
// delivers the part before it (the walk reads nothing of that folder meanwhile).
struct ListingPart {
  std::atomic<bool> read = false;
  std::shared_ptr<SharedFolder> folder;
  Listing listing;
  bool done = false;
  int error = 0;
};

// A folder listed ahead of the walk, from the moment it is chosen until the walk takes or drops it.
struct AheadFolder {
  enum class State : std::uint8_t { Queued, Listing, Listed, Failed, Taken, Dropped };
  std::atomic<State> state = State::Queued;  // changed under the pool's lock; read without it to spin
  WalkPlace place;
  std::string name;
  std::uint64_t depth = 0;                // the folder's own depth in the walk
  FolderId id;                            // as its listed metadata gave it
  std::shared_ptr<SharedFolder> parent;   // held until it is opened
  // Set once listed:
  std::shared_ptr<SharedFolder> folder;
  std::chrono::steady_clock::time_point listed_at;  // by the coarse clock
  Listing listing;
  bool listing_done = false;
  int listing_error = 0;
};

// What the walk is done with, handed to the pool's threads to close and free there: the folders
// it left (closed a few at a time, not on the walk's thread), and the listings and folder records
// made mostly on the pool's threads (a free on another thread than the one that allocated
// contends for that thread's allocator lock, and the walk slept on it more than on anything).
struct LeftBehind {
  static constexpr std::size_t FOLDERS = 16;   // handed over once this many folders wait
  static constexpr std::size_t RECORDS = 64;   // or this many listings or records
  std::vector<std::shared_ptr<SharedFolder>> folders;
  std::vector<Listing> listings;
  std::vector<std::shared_ptr<AheadFolder>> records;

  bool full() const { return folders.size() >= FOLDERS || listings.size() >= RECORDS || records.size() >= RECORDS; }
  bool empty() const { return folders.empty() && listings.empty() && records.empty(); }
  // Takes on what `more` holds, leaving it empty.
  void take(LeftBehind& more);
  // Closes and frees all it holds here.
  void clear() { folders.clear(), listings.clear(), records.clear(); }
};

// Lists folders on its threads, the one first in walk order first, holding them open (being
// listed, or listed and not yet taken or dropped) only while they and the walk's own folders
// number fewer than `capacity`: each holds a descriptor and a bounded listing. The folders chosen and waiting hold only their parent's descriptor, which is
// one of those or one of the walk's. Folders whose open fails (or meets the descriptor limit) are
// left to the walk, which opens them itself and reports what it meets, so errors stay where the
// walk has them. The walk's calls are made from one thread; a folder's state changes by
// compare-and-swap, so that the walk takes a listed folder without the pool's lock.
class FolderReadAhead {
 public:
  // `rule` is the walk's, which outlives the pool.
  FolderReadAhead(std::size_t threads, std::size_t capacity, const FolderRule& rule);
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // Whether the system gave it a thread at all; without one nothing is ever listed, closed or
  // read for the walk.
  bool has_threads() const { return !threads_.empty(); }

  // Chooses the folders among `listing`'s entries not looked at yet, as far as there is room, to
  // be listed ahead, from entry `from` on (those before it were delivered); `folder` (with
  // identity `id`, at `depth` and `place`) is the folder that listed them.
  void choose(Listing& listing, const std::shared_ptr<SharedFolder>& folder, const FolderId& id,
              std::uint64_t depth, const WalkPlace& place, std::size_t from);

  // The walk lets go of the folder that listed `listing`: the folders chosen from it that wait
  // to be listed (and hold its descriptor) are unchosen, to be chosen again once it is back.
  void unchoose_waiting(Listing& listing);

  // How many folders the walk itself holds open now.
  void walk_holds(std::size_t open);

  // Closes and frees what `left` holds on a thread of the pool (its folders count as the pool's
  // own until then); `left` is left empty. False (`left` kept) where no thread is at work: the
  // caller then lets go of it itself.
  bool close_later(LeftBehind& left);

  // The folder once listed, waiting while a thread lists it; nullptr when it was not listed
  // (not started yet, or failed): the walk then lists it itself.
  std::shared_ptr<AheadFolder> take(const std::shared_ptr<AheadFolder>& folder);

  // Has a thread read the next part of the listing of `folder` (open, its listing not at its end)
  // into `part`, whose listing's first_place the caller has set.
  void read_part(const std::shared_ptr<ListingPart>& part);
  // Waits until `part` is read.
  void wait_for(const ListingPart& part);

  // The walk will not enter the folder: it and what was chosen below it are let go.
  void drop(const std::shared_ptr<AheadFolder>& folder);
  // The same for a folder taken and then not entered after all.
  void let_go(AheadFolder& taken);

 private:
  // Folders chosen and waiting, at most: their records are small, but a walk of folders with
  // thousands of subfolders each would otherwise choose without end.
  static constexpr std::size_t MAX_WAITING = 8192;

  // The folders below `listing`'s folder to list ahead, as records not yet queued.
  std::vector<std::shared_ptr<AheadFolder>> gather(Listing& listing, const std::shared_ptr<SharedFolder>& folder,
                                                   const FolderId& id, std::uint64_t depth, const WalkPlace& place,
                                                   std::size_t waiting_room);
  void enqueue(std::vector<std::shared_ptr<AheadFolder>>& chosen);
  void enqueue_locked(std::vector<std::shared_ptr<AheadFolder>>& chosen);
  bool drop_waiting(AheadFolder& folder);
  void drop_any(AheadFolder& folder);
  // A listed folder left the pool's count (the walk took it, or it was let go): its room may
  // list another.
  void give_back_room();
  // Waits until `done()` for `awaited` (a folder or a part), which a thread of the pool makes
  // true before it notifies `listed_` under the lock.
  template <typename Done>
  void await_listed(const void* awaited, Done done);
  // Wakes the walk if it sleeps until `listed` is done.
  void wake_walk_for(const void* listed);
  bool has_room() const;
  // Starts threads until `count` run (or the system gives no more). The walk's thread only.
  void start_threads(std::size_t count);
  void wake_for_room();

  // A thread's loop, and its steps. Those given the lock are entered and left with it held; they
  // let go of it only where they say.
  void run();
  // Waits for work (lock held throughout, but while asleep); false once the pool stops.
  bool await_work(std::unique_lock<std::mutex>& lock);
  // Closes and frees what the walk left behind: taken under the lock, freed without it.
  void close_left_behind(std::unique_lock<std::mutex>& lock);
  // Reads the part of a large folder's listing asked for last: taken under the lock, read without
  // it, and marked read under it (the walk may sleep for it there).
  void read_next_part(std::unique_lock<std::mutex>& lock, char* buffer);
  // Lists the first folder in walk order: started under the lock, opened, listed and settled
  // without it, and the folders chosen below it queued under it.
  void list_next_folder(std::unique_lock<std::mutex>& lock, char* buffer);
  // Takes the first folder in walk order off the queue and marks it being listed, under the lock,
  // which it then lets go of; nullptr (the lock still held) where it was dropped while it waited.
  std::shared_ptr<AheadFolder> start_first_queued(std::unique_lock<std::mutex>& lock);
  // Without the lock: opens the folder, reads its listing and chooses the folders below it (into
  // `below`); false where it is left to the walk.
  bool open_and_list(AheadFolder& folder, char* buffer, std::vector<std::shared_ptr<AheadFolder>>& below);
  // Without the lock: marks the folder listed for the walk, or failed; where it failed or the walk
  // dropped it meanwhile, lets go of what was read and chosen below it.
  void settle(AheadFolder& folder, bool read, std::vector<std::shared_ptr<AheadFolder>>& below);
  // The pool's lock, held.
  std::unique_lock<std::mutex> hold_lock();

  // A folder waiting in the queue, beside its place (which it holds while it waits), so that
  // ordering the queue reads no folder.
  struct Queued {
    const PlaceLink* place;
    std::shared_ptr<AheadFolder> folder;
  };
  struct LaterInWalk {
    bool operator()(const Queued& a, const Queued& b) const { return comes_before(b.place, a.place); }
  };

  const std::size_t capacity_;
  const FolderRule& rule_;
  std::mutex mutex_;
  std::condition_variable work_;    // a folder was chosen or room was made, or the pool stops
  std::condition_variable listed_;  // the folder or part the walk sleeps for was listed (or failed)
  const void* awaited_ = nullptr;   // what the walk sleeps for, under the lock
  std::vector<Queued> queue_;  // a heap, first in walk order on top
  LeftBehind to_close_;
  std::vector<std::shared_ptr<ListingPart>> parts_;  // parts to read, before any folder
  std::atomic<std::size_t> waiting_ = 0;  // chosen and not yet being listed
  std::atomic<std::size_t> open_ = 0;     // being listed, or listed and not yet taken or dropped
  std::atomic<std::size_t> walk_open_ = 0;  // the walk's own folders open
  std::atomic<bool> room_wanted_ = false;   // threads sleep until there is room for more
  std::size_t sleeping_ = 0;  // threads waiting for work, under the lock
  bool stopping_ = false;
  // Started and joined on the walk's thread only.
  std::size_t threads_wanted_;
  std::vector<std::thread> threads_;
};

}  // namespace quarvex::walk_detail
