// FsWalker: the depth-first directory walk below one search location, yielding entries and
// listing errors; each folder is delivered before it is opened so the caller can skip it, or
// named by the caller's rule beforehand so that nothing lists it ahead of the walk either.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

enum class WalkEntryType : std::uint8_t { File, Directory, Symlink };

struct WalkItem {
  // true: a folder could not be opened or listed; `path` names it and `error` says why.
  bool is_error = false;
  std::string path;           // the location as given, then the names below it joined with '/'
  std::size_t name_offset = 0;  // the last component starts here
  std::uint64_t depth = 0;    // direct children of the location have depth 1
  WalkEntryType type = WalkEntryType::File;
  // A folder on which another file system is mounted, or an automount point: delivered, never
  // entered.
  bool mount_point = false;
  OsError error;
  // The open folder that listed the entry (-1 for an error item): every read of the entry goes
  // relative to it, never by `path`, so no link swapped in above the entry is ever followed.
  // Valid as long as the item; share_folder() keeps it open for longer.
  int folder_fd = -1;
  // The listing (or, where it gives no type, the entry's metadata) says a regular file.
  bool regular = false;
  // Changes whenever the entries delivered come from another folder than the last one's (or
  // from the same folder again after its subfolders): what the caller found of the folder's
  // path holds for every item of one value.
  std::uint64_t folder_serial = 0;
  // The name is known to be all ASCII (a thread listing ahead looked); false: not known either way.
  bool name_ascii = false;

  std::string_view name() const { return std::string_view(path).substr(name_offset); }
  // The same name NUL-terminated, for calls relative to `folder_fd`.
  const char* name_c_str() const { return path.c_str() + name_offset; }
  bool is_dir() const { return type == WalkEntryType::Directory; }
};

// An open folder shared beyond the walker's stay in it (a content test still to run on one of
// its files); closed when the last holder lets go.
class SharedFolder {
 public:
  explicit SharedFolder(int fd) : fd_(fd) {}
  ~SharedFolder();
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A file (any entry the listing calls neither a folder nor a link, nor leaves untyped) among the
// entries of the folder the walk is in, as next_files gives it.
struct ListedFile {
  const char* name;  // NUL-terminated
  std::size_t length;
  bool ascii;  // as WalkItem::name_ascii
};

// The caller's answer, by a folder's name (`ascii`: the name is known to be all ASCII), to
// whether the folder is to be left closed.
using FolderSkip = std::function<bool(std::string_view name, bool ascii)>;

struct WalkLimits {
  // Deepest entry delivered; folders at this depth are delivered but not opened. Absent: no limit.
  std::optional<std::uint64_t> max_depth;
  // Folder descriptors held at once, at any depth: the innermost folders of the current path.
  // A shallower folder is read to the end into memory and closed; climbing back into it reopens
  // it, where it has entries left, through ".." of the folder just left (one open for up to a few
  // hundred levels), and leaves it at once where it has none. The count is exceeded only with
  // a limit of 1, by one descriptor for the moment of such a climb. 32 stays far below any sane
  // descriptor limit (64 and up), and the walker gives folders back rather than lose one when
  // the rest of the process has used up the limit.
  std::size_t max_open_dirs = 32;
  // Threads that list folders ahead of the walk (0: the walk lists every folder itself). The
  // folders listed ahead are held open beside the walk's own, all of them together fewer than
  // `max_open_dirs` + `folders_ahead`. The walk's order and items are the same either way.
  std::size_t listing_threads = 0;
  std::size_t folders_ahead = 0;
  // The folders to leave closed: each is delivered but never opened, by the walk or by a thread
  // listing ahead of it, so this is called from several threads at once. Empty: none.
  FolderSkip skip_folder = nullptr;
};

// Walks below `root` (which is opened following links; nothing below it is followed). The root
// itself is never delivered. Entries come depth first, a folder before its contents, siblings in
// listing order. A folder delivered is entered unless it is at the depth limit, a mount root,
// one that `skip_folder` names or one skip_current() leaves out; nothing else is opened, ahead of
// the walk or not. Not thread-safe; one walker per walk.
class FsWalker {
 public:
  FsWalker(std::string root, WalkLimits limits);
  ~FsWalker();
  FsWalker(const FsWalker&) = delete;
  FsWalker& operator=(const FsWalker&) = delete;

  // The next item, or nullptr when the walk is done. The item stays valid until the next call.
  const WalkItem* next();

  // Do not open the folder delivered last (its subtree is left out). No effect on other entries.
  void skip_current();
  // Whether the walk is to open the folder delivered last next (none of the rules above leaves it
  // closed, nor skip_current).
  bool enters_current() const;

  // The walk's next items at once, where they are files of the folder it is in whose metadata
  // is not read for anything (and can be: the folder can be searched): up to `max` of them into
  // `out`, `count` of them. They are delivered as next() would deliver each; the item returned is
  // the last one (its path up to `name_offset` is their folder's), which is the entry delivered
  // last. The names stay valid until the next call. nullptr where the next item is anything
  // else: next() gives it.
  const WalkItem* next_files(ListedFile* out, std::size_t max, std::size_t& count);

  // Metadata of the entry delivered last, without following a link. Read at most once per entry:
  // entries the listing gave no type for were already read when delivered, and so were folders
  // where a mount point may lie below the location (the mount table shows none below most).
  std::optional<OsError> read_info(FileInfo& out);

  // Whether the metadata of the entry delivered last has been read already (so read_info costs
  // nothing): for entries whose type the listing did not give, and for folders where they are
  // read to tell mount roots.
  bool has_info() const;

  // The failure read_info would give, as far as it is known without a new read: that of a read
  // already made, or "permission denied" when the folder that listed the entry can be listed but
  // not searched (so nothing in it can be read). For a caller that needs no metadata but counts
  // what cannot be had the same way as one that reads it.
  std::optional<OsError> known_info_error();

  // The folder that listed the entry delivered last, kept open for as long as the caller holds
  // it. Such folders are not counted in `max_open_dirs`.
  std::shared_ptr<const SharedFolder> share_folder();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The path made canonical by the file system (links resolved), or absent when that fails.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace quarvex
