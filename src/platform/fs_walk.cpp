#include "platform/fs_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "platform/coarse_clock.h"
#include "platform/folder_read_ahead.h"
#include "platform/listing_pool.h"
#include "platform/long_path.h"
#include "platform/mount_table.h"

namespace quarvex {

namespace {

constexpr int DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

using walk_detail::AheadFolder;
using walk_detail::EntryInfo;
using walk_detail::FolderReadAhead;
using walk_detail::identity_of;
using walk_detail::identity_of_fd;
using walk_detail::is_dot;
using walk_detail::ListedEntry;
using walk_detail::Listing;
using walk_detail::LISTING_BUFFER_BYTES;
using walk_detail::ListingPool;
using walk_detail::RecordBuffer;
using DeviceId = walk_detail::FolderId;

// Whether names in an open folder can be looked up (search permission). Decided by the mode bits
// where they settle it for everyone, by the system otherwise.
bool folder_is_searchable(int fd, const DeviceId& id) {
  static const uid_t effective = geteuid();
  if (effective == 0) return true;
  if (id.known) {
    if ((id.mode & 0111) == 0111) return true;
    if (id.uid == effective) return (id.mode & S_IXUSR) != 0;
  }
  return faccessat(fd, ".", X_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// Whether `fd` is still the folder first met as `was`, and not one removed since (whose ".."
// would lead on through removed folders).
bool same_folder(int fd, const DeviceId& was) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_TYPE | STATX_NLINK, &sx) != 0) return !was.known;
  if ((sx.stx_mask & STATX_NLINK) && sx.stx_nlink == 0) return false;
  return !was.known || (sx.stx_ino == was.inode && sx.stx_dev_major == was.major && sx.stx_dev_minor == was.minor);
}

// Opens a folder by a path of any length, following links.
int open_dir_path(const std::string& path, int& error) {
  const int fd = open_folder_any_length(path, DIR_OPEN_FLAGS);
  error = fd >= 0 ? 0 : errno;
  return fd;
}

struct Frame {
  int fd = -1;  // descriptor for the listing, statx and openat below this folder; -1 while closed
  std::shared_ptr<SharedFolder> shared;  // set once `fd` is shared; it then owns the descriptor
  RecordBuffer records;  // read by the walk itself and not yet delivered
  bool listing_done = false;
  int searchable = -1;  // -1: not decided yet
  bool drained = false;
  Listing buffered;  // entries read ahead (listed ahead, or read when the frame had to be closed)
  std::size_t buffered_pos = 0;
  // The listing's next part, being read by the pool while `buffered` is delivered.
  std::shared_ptr<walk_detail::ListingPart> next_part;
  std::uint64_t delivered = 0;  // entries of this folder delivered so far
  walk_detail::WalkPlace place;  // where the folder comes in the walk
  int deferred_error = 0;  // a listing error met while draining, reported after the entries
  std::size_t path_len = 0;
  std::string name;  // component below the parent (empty for the location)
  std::uint64_t depth = 0;
  DeviceId id;
};

// The folders the walk holds open, and what it is done with: folders still to close, listings
// and records still to free, handed to the pool's threads to close and free, not on the walk's.
// Without a pool nothing is left behind (a folder closes as the walk leaves it).
struct OpenFolders {
  FolderReadAhead* pool = nullptr;  // while the pool's threads run
  std::size_t count = 0;            // the walk's frames that hold a descriptor
  walk_detail::LeftBehind left;

  void opened() {
    ++count;
    note_count();
  }
  void closed() {
    --count;
    note_count();
  }
  // The folders listed ahead share the walk's room for open folders (with those still to close).
  void note_count() const {
    if (pool) pool->walk_holds(count + left.folders.size());
  }
  // Closes the folders left and not yet handed over; false when there were none.
  bool close_left_folders() {
    if (left.folders.empty()) return false;
    left.folders.clear();
    note_count();
    return true;
  }
  // A shared folder only the walk still holds (the pool runs).
  void retire(std::shared_ptr<SharedFolder> folder) {
    left.folders.push_back(std::move(folder));
    hand_over_if_full();
  }
  void retire_listing(Listing&& listing) {
    if (!pool) return;
    left.listings.push_back(std::move(listing));
    hand_over_if_full();
  }
  // A record of a folder listed ahead (the pool runs).
  void retire_record(std::shared_ptr<AheadFolder>&& record) {
    left.records.push_back(std::move(record));
    hand_over_if_full();
  }

 private:
  void hand_over_if_full() {
    if (!left.full()) return;
    if (!pool->close_later(left)) left.clear();
    note_count();  // the folders handed over now count as the pool's alone
  }
};

}  // namespace

// The walk's state, in seven parts: the fields first, part by part, then the steps in the same
// order.
//   Position     the frames from the location down to the folder being listed (one Frame each,
//                open or read into memory and closed), the top one's path, and the item
//                delivered last with what is known of its metadata.
//   Descriptors  what holds folders open and lets go of them: the count of open folders and what
//                is handed to the pool to close and free (OpenFolders), the listing buffers
//                (ListingPool), closing a frame, the bound on open frames (the shallowest is read
//                to its end and closed), the climb back into a closed frame (by ".." or by
//                names), and the open that gives descriptors back when the process has none left.
//   Listing      the top frame's entries: records the walk reads itself, or parts read into
//                memory (by the walk, or by the pool while the walk delivers the part before).
//   Ahead        the folders among a frame's entries chosen for the pool to list, and the rule,
//                asked by the walk and the pool alike, for which folders are opened.
//   Errors       the error items, delivered before anything else, oldest first.
//   Moving       entering the location and the folder delivered last (taken from the pool where
//                it was listed ahead), and leaving a frame for the one below it.
//   Delivery     the next item or run of files, and the fields each entry gets.
struct FsWalker::State {
  // Position
  std::string root;
  WalkLimits limits;
  // A deque: a deep walk adds frames without moving those it has (fresh memory for each copy).
  std::deque<Frame> frames;
  std::string dir_path;  // the path of the top frame
  std::uint64_t folder_serial = 0;  // counts the changes of dir_path
  // The folder_serial whose path (and a separator) `item.path` begins with, `item_prefix` bytes
  // long: the entries of one folder only write their names anew. 0: none.
  std::uint64_t item_folder = 0;
  std::size_t item_prefix = 0;
  WalkItem item;
  bool started = false;
  bool finished = false;
  bool last_is_entry = false;
  bool pending_open = false;
  bool info_cached = false;
  std::optional<OsError> info_error;
  FileInfo info;

  // Descriptors
  OpenFolders open;
  ListingPool listings{LISTING_BUFFER_BYTES};

  // Ahead
  // Which folders are opened, as the walk and the pool both ask. Folders' metadata is read as
  // they are delivered, to tell a mount root, only where the mount table does not say that no
  // mount point lies below the location; otherwise a folder's identity is read only when it is
  // needed (to find it again after it was closed).
  walk_detail::FolderRule rule;
  std::unique_ptr<FolderReadAhead> read_ahead;
  std::shared_ptr<AheadFolder> pending_ahead;  // the folder delivered last, being listed ahead

  // Errors
  struct QueuedError {
    std::string path;
    std::uint64_t depth;
    int code;
  };
  std::vector<QueuedError> errors;  // reported before anything else, oldest first
  std::size_t errors_pos = 0;

  ~State() {
    read_ahead.reset();  // its threads stop before the folders they list go
    open.pool = nullptr;
    while (!frames.empty()) close_frame(frames.back()), frames.pop_back();
  }

  // ---- Descriptors

  void close_frame(Frame& f) {
    if (f.fd >= 0) {
      if (f.shared && read_ahead && f.shared.use_count() == 1) {
        open.retire(std::move(f.shared));
      } else if (f.shared) {
        f.shared.reset();  // closed by the last holder
      } else {
        close(f.fd);
      }
      open.closed();
    }
    f.fd = -1;
    listings.give_back_listing(f.records);
  }

  // Where the process has run out of descriptors: the folders left but not yet closed go first,
  // then the shallowest folder held open.
  bool give_back_descriptors() {
    return open.close_left_folders() || release_shallowest();
  }

  // Reads the rest of a frame's listing into memory and lets go of its descriptor.
  void drain_and_close(Frame& f) {
    // Folders chosen from it that still wait would hold its descriptor open.
    if (read_ahead) read_ahead->unchoose_waiting(f.buffered);
    // The part being read comes first; the rest is read after it.
    if (f.next_part) f.buffered.append(await_next_part(f));
    if (!f.drained && f.fd >= 0) {
      const char* name = nullptr;
      unsigned char type = 0;
      int error = 0;
      while (next_listed(f, name, type, error)) {
        f.buffered.add(name, type);
      }
      f.deferred_error = error;
      f.drained = true;
    }
    // Reopened only to deliver what is left, and then checked to be the same folder.
    if (!f.id.known && f.fd >= 0 && has_entries_left(f)) f.id = identity_of_fd(f.fd);
    close_frame(f);
  }

  // Lets go of the shallowest folder held open, never the innermost one (it lists the entries
  // being delivered and is the parent of the next open). The open frames are always the
  // innermost ones, so that is the first open frame counted from the top.
  bool release_shallowest() {
    if (frames.empty() || frames.back().fd < 0) return false;
    std::size_t i = frames.size() - 1;
    while (i > 0 && frames[i - 1].fd >= 0) --i;
    if (i + 1 >= frames.size()) return false;
    drain_and_close(frames[i]);
    return true;
  }

  void enforce_open_limit() {
    const std::size_t limit = limits.max_open_dirs == 0 ? 1 : limits.max_open_dirs;
    while (open.count > limit && release_shallowest()) {
    }
  }

  // openat for a folder below `parent`. When the process has run out of descriptors (others hold
  // them), the walker gives back its own shallow folders and tries again rather than lose the
  // folder; only when it holds nothing more to give back is that the error.
  int open_dir_at(int parent, const char* name) {
    for (;;) {
      const int fd = openat(parent, name, DIR_OPEN_FLAGS | O_NOFOLLOW);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      const int error = errno;
      if (!give_back_descriptors()) {
        errno = error;
        return -1;
      }
    }
  }

  // Whether a frame has entries left to deliver, and so needs its descriptor back once closed.
  static bool has_entries_left(const Frame& f) { return f.buffered_pos < f.buffered.entries.size() || !f.drained; }

  // Opens the folder `levels` above the open folder `fd` through its ".." entries, a few hundred
  // levels a call (a path of them stays far below the path length limit).
  static int open_above(int fd, std::size_t levels) {
    constexpr std::size_t LEVELS_PER_OPEN = 512;
    int from = fd;
    while (levels > 0) {
      const std::size_t step = std::min(levels, LEVELS_PER_OPEN);
      std::string dots = "..";
      for (std::size_t i = 1; i < step; ++i) dots += "/..";
      const int next = openat(from, dots.c_str(), DIR_OPEN_FLAGS);
      if (from != fd) close(from);
      if (next < 0) return -1;
      from = next;
      levels -= step;
    }
    return from;
  }

  // Gives the top frame, closed while the walk was deeper, its descriptor back (no other frame is
  // open then). First through ".." of `child`, the folder just left `levels` below it: one open
  // per few hundred levels, so climbing out of any depth is linear. When that fails or leads
  // elsewhere (a folder on the way was moved), by names from the location down, holding two
  // descriptors at most on the way; every folder on that way whose identity is known (the top
  // frame's is read as it is closed) must still be the one first listed there.
  int reopen_top(Frame& child, std::size_t levels) {
    Frame& top = frames.back();
    if (child.fd >= 0) {
      const int fd = open_above(child.fd, levels);
      if (fd >= 0 && same_folder(fd, top.id)) {
        top.fd = fd;
        open.opened();
        return 0;
      }
      if (fd >= 0) close(fd);
    }
    close_frame(child);
    int error = 0;
    int fd = open_dir_path(root, error);
    for (std::size_t k = 0; fd >= 0; ++k) {
      if (!same_folder(fd, frames[k].id)) {
        close(fd);
        return ESTALE;  // the folder was replaced while we were below it
      }
      if (k + 1 == frames.size()) {
        top.fd = fd;
        open.opened();
        return 0;
      }
      const int next = openat(fd, frames[k + 1].name.c_str(), DIR_OPEN_FLAGS | O_NOFOLLOW);
      error = errno;
      close(fd);
      fd = next;
    }
    return error;
  }

  // ---- Listing

  // The next record read into a frame's listing buffer that is not "." or "..", left there;
  // nullptr at the buffer's end.
  static const dirent64* peek_record(Frame& f) {
    while (f.records.pos < f.records.len) {
      const auto* record = reinterpret_cast<const dirent64*>(f.records.bytes.get() + f.records.pos);
      if (!is_dot(record->d_name)) return record;
      f.records.pos += record->d_reclen;
    }
    return nullptr;
  }

  // The next record of a frame's listing (never "." or ".."), false at its end or on a listing
  // error (kept in `error`). The name stays valid until the next call for this frame.
  bool next_listed(Frame& f, const char*& name, unsigned char& type, int& error) {
    for (;;) {
      if (const dirent64* record = peek_record(f)) {
        f.records.pos += record->d_reclen;
        name = record->d_name;
        type = record->d_type;
        return true;
      }
      if (f.listing_done) return false;
      listings.ensure_whole_listing(f.records);
      const ssize_t n = getdents64(f.fd, f.records.bytes.get(), LISTING_BUFFER_BYTES);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        f.listing_done = true;
        // A folder removed while it is listed reads as ended (ENOENT), as directory streams have it.
        if (n < 0 && errno != ENOENT) error = errno;
        return false;
      }
      f.records.pos = 0;
      f.records.len = static_cast<std::size_t>(n);
    }
  }

  // Has the pool read the next part of a large folder's listing while the walk delivers this one.
  void read_next_part_ahead(Frame& f) {
    if (!read_ahead || f.drained || f.fd < 0 || f.next_part) return;
    if (!f.shared) f.shared = std::make_shared<SharedFolder>(f.fd);
    auto part = std::make_shared<walk_detail::ListingPart>();
    part->folder = f.shared;
    part->listing.first_place = f.buffered.first_place + f.buffered.entries.size();
    f.next_part = part;
    read_ahead->read_part(part);
  }

  // The entries of the part being read ahead, once read; the frame takes on where its listing
  // stands after them.
  Listing await_next_part(Frame& f) {
    read_ahead->wait_for(*f.next_part);
    walk_detail::ListingPart& part = *f.next_part;
    f.listing_done = f.drained = part.done;
    f.deferred_error = part.error;
    Listing entries = std::move(part.listing);
    f.next_part.reset();
    return entries;
  }

  // The part read ahead, once read, as the frame's entries to deliver; false when none was asked for.
  bool take_next_part(Frame& f) {
    if (!f.next_part) return false;
    open.retire_listing(std::exchange(f.buffered, await_next_part(f)));
    f.buffered_pos = 0;
    return true;
  }

  // Reads the next part of the frame's listing on the walk's own thread.
  void read_part_here(Frame& f) {
    listings.ensure_whole_listing(f.records);
    walk_detail::read_listing_ahead(f.fd, f.records.bytes.get(), f.buffered, f.listing_done, f.deferred_error,
                                      rule.folders_read);
    f.drained = f.listing_done;
    listings.give_back_listing(f.records);  // every record read is in `buffered`
  }

  // ---- Ahead

  // Has the pool list ahead the folders among the frame's entries read so far, and read the next
  // part of its listing.
  void look_ahead_from(Frame& f) {
    choose_ahead(f);
    read_next_part_ahead(f);
  }

  // Has the pool list ahead the folders among the frame's entries read so far.
  void choose_ahead(Frame& f) {
    if (!read_ahead || f.fd < 0) return;
    if (!f.shared) f.shared = std::make_shared<SharedFolder>(f.fd);
    read_ahead->choose(f.buffered, f.shared, f.id, f.depth, f.place, f.buffered_pos);
  }

  // The place in the walk of the folder delivered last by the top frame (the location's: none).
  walk_detail::WalkPlace place_below_top() const {
    if (!read_ahead || frames.empty()) return nullptr;
    return walk_detail::place_below(frames.back().place, frames.back().delivered - 1);
  }

  // ---- Errors

  void queue_error(const std::string& path, std::uint64_t depth, int code) {
    errors.push_back(QueuedError{path, depth, code});
  }

  bool take_error() {
    if (errors_pos >= errors.size()) return false;
    QueuedError& e = errors[errors_pos++];
    item.is_error = true;
    item.path = std::move(e.path);
    item_folder = 0;
    std::size_t slash = item.path.find_last_of('/');
    item.name_offset = slash == std::string::npos ? 0 : slash + 1;
    item.depth = e.depth;
    item.type = WalkEntryType::Directory;
    item.mount_point = false;
    item.error = OsError{e.code};
    item.folder_fd = -1;
    item.regular = false;
    item.name_ascii = false;
    last_is_entry = false;
    if (errors_pos == errors.size()) errors.clear(), errors_pos = 0;
    return true;
  }

  // ---- Moving

  void push_frame(int fd, std::string name, std::uint64_t depth, DeviceId id) {
    walk_detail::WalkPlace place = place_below_top();
    Frame& f = frames.emplace_back();
    f.fd = fd;
    f.name = std::move(name);
    f.depth = depth;
    f.id = id;
    f.path_len = dir_path.size();
    f.place = std::move(place);
    open.opened();
    enforce_open_limit();
    if (read_ahead) {
      read_part_here(frames.back());
      look_ahead_from(frames.back());
    }
  }

  // A folder listed ahead becomes the top frame, its descriptor and the entries read so far with it.
  void push_listed_frame(AheadFolder& ahead, std::string name, std::uint64_t depth, DeviceId id) {
    Frame& f = frames.emplace_back();
    f.fd = ahead.folder->fd();
    f.shared = std::move(ahead.folder);
    f.buffered = std::move(ahead.listing);
    f.listing_done = ahead.listing_done;
    f.drained = ahead.listing_done;
    f.deferred_error = ahead.listing_error;
    f.name = std::move(name);
    f.depth = depth;
    f.id = id;
    f.path_len = dir_path.size();
    f.place = std::move(ahead.place);
    open.opened();
    enforce_open_limit();
    look_ahead_from(frames.back());
  }

  // Opens the location; false (with the error item set) when it cannot be listed.
  bool open_root() {
    int error = 0;
    int fd = open_dir_path(root, error);
    if (fd < 0) {
      queue_error(root, 0, error);
      return false;
    }
    dir_path = root;
    ++folder_serial;
    push_frame(fd, std::string(), 0, identity_of_fd(fd));
    return true;
  }

  // Opens the folder delivered last; false (with the error item set) when it cannot be listed.
  bool open_pending() {
    Frame& parent = frames.back();
    listings.keep_only_records_left(parent.records);
    std::string name(item.name());
    if (std::shared_ptr<AheadFolder> ahead = std::exchange(pending_ahead, nullptr)) {
      bool entered = false;
      if (read_ahead->take(ahead)) {
        // Listed before it was delivered: entered if listed just now, or if it is still there.
        if (coarse_steady_now() - ahead->listed_at < walk_detail::LISTING_FRESH_FOR ||
            same_folder(ahead->folder->fd(), ahead->id)) {
          const DeviceId id = info_cached && !info_error ? identity_of(info) : ahead->id;
          dir_path = item.path;
          ++folder_serial;
          push_listed_frame(*ahead, std::move(name), item.depth, id);
          entered = true;
        } else {
          read_ahead->let_go(*ahead);
        }
      }
      open.retire_record(std::move(ahead));
      if (entered) return true;
    }
    int fd = open_dir_at(parent.fd, name.c_str());
    if (fd < 0) {
      queue_error(item.path, item.depth, errno);
      return false;
    }
    const DeviceId id = info_cached && !info_error ? identity_of(info) : rule.folders_read ? identity_of_fd(fd) : DeviceId{};
    std::uint64_t depth = item.depth;
    dir_path = item.path;
    ++folder_serial;
    push_frame(fd, std::move(name), depth, id);
    return true;
  }

  // Leaves the top frame and gives the frame below its descriptor back; a folder that cannot be
  // reopened is reported and left, and so on down. A folder closed with nothing left to deliver
  // is left at once, without reopening it (its listing error, if any, reported as it would be).
  void pop_frame() {
    Frame child = std::move(frames.back());  // kept open until its parent is back
    frames.pop_back();
    std::size_t levels = 1;  // from `child` up to the top frame
    while (!frames.empty()) {
      Frame& top = frames.back();
      dir_path.resize(top.path_len);
      if (top.fd >= 0) break;
      if (!has_entries_left(top)) {
        if (top.deferred_error != 0) queue_error(dir_path, top.depth, top.deferred_error);
        close_frame(top);
        frames.pop_back();
        ++levels;
        continue;
      }
      const int error = reopen_top(child, levels);
      if (error == 0) break;
      queue_error(dir_path, top.depth, error);
      close_frame(child);
      child = std::move(top);
      frames.pop_back();
      levels = 1;
    }
    ++folder_serial;
    close_frame(child);
    open.retire_listing(std::move(child.buffered));
    if (!frames.empty()) choose_ahead(frames.back());
  }

  // ---- Delivery

  // The item's fields for the next entry of `parent`, all but those its type decides.
  void start_entry_item(Frame& parent, const char* name, std::size_t length, bool ascii) {
    item.is_error = false;
    if (item_folder != folder_serial) {
      item.path.assign(dir_path);
      if (item.path.empty() || item.path.back() != '/') item.path.push_back('/');
      item_folder = folder_serial;
      item_prefix = item.path.size();
    }
    item.path.resize(item_prefix);
    item.name_offset = item_prefix;
    item.path.append(name, length);
    item.name_ascii = ascii;
    item.depth = parent.depth + 1;
    item.mount_point = false;
    item.error = OsError{};
    item.folder_fd = parent.fd;
    item.folder_serial = folder_serial;
    ++parent.delivered;
    info_cached = false;
    info_error.reset();
    last_is_entry = true;
  }

  // Whether names can be looked up in the folder (decided once per frame).
  static bool searchable(Frame& f) {
    if (f.searchable < 0) f.searchable = folder_is_searchable(f.fd, f.id);
    return f.searchable != 0;
  }

  // A listed type that makes a file: no folder to enter, no link, no metadata to read for its type.
  static bool is_file_type(unsigned char d_type) { return d_type != DT_DIR && d_type != DT_LNK && d_type != DT_UNKNOWN; }

  // `listed`: the entry as read ahead (with the metadata read then), or null for one read just now.
  void set_entry_item(Frame& parent, const char* name, unsigned char d_type, ListedEntry* listed) {
    if (listed) {
      start_entry_item(parent, name, listed->length, listed->ascii);
    } else {
      start_entry_item(parent, name, std::strlen(name), false);
    }

    const bool need_info = d_type == DT_UNKNOWN || (d_type == DT_DIR && rule.folders_read);
    item.type = d_type == DT_DIR ? WalkEntryType::Directory
              : d_type == DT_LNK ? WalkEntryType::Symlink
                                 : WalkEntryType::File;
    item.regular = d_type == DT_REG;
    if (need_info) {
      if (listed && listed->info >= 0) {
        EntryInfo& read = parent.buffered.infos[static_cast<std::size_t>(listed->info)];
        info = read.info;
        info_error = read.error;
      } else {
        info_error = read_file_info_at(parent.fd, name, info);
      }
      info_cached = true;
      if (d_type == DT_UNKNOWN && !info_error) {
        item.type = info.kind == FileKind::Directory ? WalkEntryType::Directory
                  : info.kind == FileKind::Symlink   ? WalkEntryType::Symlink
                                                     : WalkEntryType::File;
        item.regular = info.kind == FileKind::Regular;
      }
      if (item.type == WalkEntryType::Directory && !info_error) item.mount_point = rule.mount_root(info, parent.id);
    }
    if (listed && listed->ahead >= 0) pending_ahead = std::move(parent.buffered.ahead[static_cast<std::size_t>(listed->ahead)]);
    pending_open = item.type == WalkEntryType::Directory &&
                   rule.enters(item.depth, item.mount_point, item.name(), item.name_ascii);
  }

  const WalkItem* next_files(ListedFile* out, std::size_t max, std::size_t& count) {
    count = 0;
    // Only where next() would deliver the top frame's next entry at once.
    if (errors_pos < errors.size() || finished || !started || pending_open || pending_ahead || frames.empty()) return nullptr;
    Frame& top = frames.back();
    if (top.fd < 0) return nullptr;
    // Where names cannot be looked up, each entry's metadata read fails: next() tells that.
    if (!searchable(top)) return nullptr;
    std::size_t n = 0;
    unsigned char last_type = 0;
    if (top.buffered_pos < top.buffered.entries.size()) {
      while (n < max && top.buffered_pos < top.buffered.entries.size()) {
        const ListedEntry& entry = top.buffered.entries[top.buffered_pos];
        if (!is_file_type(entry.type)) break;
        out[n++] = ListedFile{top.buffered.name_of(entry), entry.length, entry.ascii};
        last_type = entry.type;
        ++top.buffered_pos;
      }
    } else if (!read_ahead && !top.drained) {
      // The records read by the walk itself, as next_listed takes them.
      while (n < max) {
        const dirent64* record = peek_record(top);
        if (!record || !is_file_type(record->d_type)) break;
        out[n++] = ListedFile{record->d_name, std::strlen(record->d_name), false};
        last_type = record->d_type;
        top.records.pos += record->d_reclen;
      }
    }
    if (n == 0) return nullptr;
    const ListedFile& last = out[n - 1];
    start_entry_item(top, last.name, last.length, last.ascii);
    top.delivered += n - 1;
    item.type = WalkEntryType::File;
    item.regular = last_type == DT_REG;
    count = n;
    return &item;
  }

  const WalkItem* next() {
    if (take_error()) return &item;
    if (finished) return nullptr;
    if (!started) {
      started = true;
      if (!open_root()) {
        finished = true;
        take_error();
        return &item;
      }
    }
    if (pending_open) {
      pending_open = false;
      if (!open_pending()) {
        take_error();
        return &item;
      }
    } else if (pending_ahead) {
      read_ahead->drop(pending_ahead);
      open.retire_record(std::exchange(pending_ahead, nullptr));
    }
    while (!frames.empty()) {
      Frame& top = frames.back();
      int error = 0;
      if (top.buffered_pos < top.buffered.entries.size()) {
        ListedEntry& entry = top.buffered.entries[top.buffered_pos++];
        set_entry_item(top, top.buffered.name_of(entry), entry.type, &entry);
        return &item;
      }
      if (read_ahead && !top.drained && top.fd >= 0) {
        // A large folder is read ahead a part at a time, so its subfolders are listed ahead too;
        // the pool reads each part while the walk delivers the one before.
        if (!take_next_part(top)) {
          top.buffered = Listing{};
          top.buffered.first_place = top.delivered;
          top.buffered_pos = 0;
          read_part_here(top);
        }
        look_ahead_from(top);
        continue;
      }
      if (top.drained) {
        error = top.deferred_error;
      } else {
        const char* name = nullptr;
        unsigned char type = 0;
        if (next_listed(top, name, type, error)) {
          set_entry_item(top, name, type, nullptr);
          return &item;
        }
      }
      // The folder is done; a listing error is reported after the entries it did give.
      if (error != 0) queue_error(dir_path, top.depth, error);
      pop_frame();
      if (take_error()) return &item;
    }
    finished = true;
    last_is_entry = false;
    return nullptr;
  }
};

FsWalker::FsWalker(std::string root, WalkLimits limits) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  state_->rule.max_depth = limits.max_depth;
  state_->rule.folders_read = mount_below(state_->root) != std::optional<bool>(false);
  state_->rule.skip_folder = std::move(limits.skip_folder);
  state_->limits = limits;
  // Room for at least a few folders listed ahead beside the walk's own, or none.
  const std::size_t room = limits.max_open_dirs + limits.folders_ahead;
  if (limits.listing_threads > 0 && room >= 4) {
    state_->read_ahead = std::make_unique<FolderReadAhead>(limits.listing_threads, room, state_->rule);
    // With no thread to list for it, the walk lists every folder itself.
    if (!state_->read_ahead->has_threads()) state_->read_ahead.reset();
    state_->open.pool = state_->read_ahead.get();
  }
}

FsWalker::~FsWalker() = default;

const WalkItem* FsWalker::next() { return state_->next(); }

void FsWalker::skip_current() { state_->pending_open = false; }

bool FsWalker::enters_current() const { return state_->last_is_entry && state_->pending_open; }

const WalkItem* FsWalker::next_files(ListedFile* out, std::size_t max, std::size_t& count) {
  return state_->next_files(out, max, count);
}

std::optional<OsError> FsWalker::read_info(FileInfo& out) {
  State& s = *state_;
  if (!s.last_is_entry || s.frames.empty()) return OsError{EINVAL};
  if (!s.info_cached) {
    s.info_error = read_file_info_at(s.item.folder_fd, s.item.name_c_str(), s.info);
    s.info_cached = true;
  }
  if (!s.info_error) out = s.info;
  return s.info_error;
}

bool FsWalker::has_info() const { return state_->last_is_entry && state_->info_cached; }

std::optional<OsError> FsWalker::known_info_error() {
  State& s = *state_;
  if (!s.last_is_entry || s.frames.empty()) return OsError{EINVAL};
  if (s.info_cached) return s.info_error;
  if (!State::searchable(s.frames.back())) return OsError{EACCES};
  return std::nullopt;
}

std::shared_ptr<const SharedFolder> FsWalker::share_folder() {
  State& s = *state_;
  if (!s.last_is_entry || s.frames.empty()) return nullptr;
  Frame& folder = s.frames.back();
  if (!folder.shared) folder.shared = std::make_shared<SharedFolder>(folder.fd);
  return folder.shared;
}

SharedFolder::~SharedFolder() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace quarvex
