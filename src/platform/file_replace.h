// Files that appear whole: everything happens relative to one open descriptor of the
// destination's folder, so a link swapped into the folder's path meanwhile changes nothing. A new
// file is written under a temporary name (or none at all) and only then renamed over its
// destination, or linked in where nothing of that name exists yet.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

// The folder a destination lies in, opened once. `destination`'s parent; the current folder for
// a bare file name; "." for a path without a parent ("/").
class DestinationFolder {
 public:
  DestinationFolder() = default;
  DestinationFolder(const DestinationFolder&) = delete;
  DestinationFolder& operator=(const DestinationFolder&) = delete;
  DestinationFolder(DestinationFolder&& other) noexcept;
  DestinationFolder& operator=(DestinationFolder&& other) noexcept;
  ~DestinationFolder();

  // Opens the folder of `destination` and keeps the name the destination has in it.
  std::optional<OsError> open_for(std::string_view destination);
  const std::string& destination_name() const { return name_; }
  // The folder as it was given, for messages ("" for the current folder).
  const std::string& path() const { return path_; }
  int handle() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string name_;
};

// A file opened for writing only; the destructor closes it and ignores the outcome.
class NewFile {
 public:
  NewFile() = default;
  explicit NewFile(int fd) : fd_(fd) {}  // takes over an open descriptor
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile();

  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }
  std::optional<OsError> write_all(std::string_view bytes);
  std::optional<OsError> sync();                                  // data and metadata on disk
  std::optional<OsError> set_permission_bits(std::uint32_t bits);  // rwx bits for all three
  std::optional<OsError> close();                                 // checked; closes either way

 private:
  int fd_ = -1;
};

// Whether a new file could be made at `destination` now, without making it: its folder opens and
// takes new entries, and its name is one a file can have there (not ending in '/', within the
// file system's name length). The error is the one creating the file would meet.
std::optional<OsError> check_new_file_destination(std::string_view destination);

// The rwx bits of the regular file `name` in the folder (following a link); absent otherwise.
std::optional<std::uint32_t> regular_file_permission_bits(const DestinationFolder& folder,
                                                          const std::string& name);

// Removes from the folder what processes of this user left under "{prefix}{process id}-{number}.tmp"
// when they died before they could remove it: regular files (never a link, a folder or another
// name) whose process no longer exists and whose lock nobody holds. A file of a live process
// stays, also one of a process in another PID namespace, which holds the file's lock. Failures are ignored: a
// leftover then goes at a later export. One listing serves every prefix; an empty one names nothing.
void remove_leftovers_of_ended_processes(const DestinationFolder& folder,
                                         std::initializer_list<std::string_view> prefixes);

// The hidden names of pending files: HIDDEN_FILE_PREFIX, the process id, '-', a number, ".tmp".
inline constexpr std::string_view HIDDEN_FILE_PREFIX = ".quarvex-new-";

// A new file that nobody sees under the destination's name until it is complete: an unnamed file
// in the destination's folder where the file system has them, else a hidden temporary name
// beside the destination. Dropped unpublished, the unnamed file vanishes with its descriptor
// (also when the process is killed); a hidden name is removed by discard(), and one left by a
// killed process by the next pending file made in that folder.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Where the file comes from: an unnamed file if the file system makes them, else a hidden name.
  // Tests ask for the hidden name to check that path on file systems that have unnamed files.
  enum class Kind : std::uint8_t { UnnamedWherePossible, HiddenName };
  // The folder's leftover hidden names of ended processes go first, and those under
  // `also_leftovers_of` (a caller's own temporary names) in the same listing.
  std::optional<OsError> create(DestinationFolder folder, Kind kind = Kind::UnnamedWherePossible,
                                std::string_view also_leftovers_of = {});
  NewFile& file() { return file_; }
  // Syncs the complete file, gives it the destination's name and closes it, every step checked.
  // Fails ("File exists") when anything has that name by then, which stays untouched; after any
  // failure nothing of ours is left under the destination's name.
  std::optional<OsError> publish();
  // Replacing instead: the complete file is synced, then takes `name` in the folder (refused with
  // "File exists" when anything has it), then, closed, is renamed over the destination. The name
  // exists only between the last two steps (a death during the sync leaves no name behind); after
  // any failure discard() removes it.
  std::optional<OsError> name_as(const std::string& name);
  std::optional<OsError> publish_replacing();
  const DestinationFolder& folder() const { return folder_; }
  // Removes the hidden temporary name, if there is one and it is still our file.
  std::optional<OsError> discard();
  // The temporary name's path for messages; empty for an unnamed file.
  std::string hidden_path() const;

 private:
  DestinationFolder folder_;
  NewFile file_;
  std::string hidden_name_;
  std::uint64_t device_ = 0, inode_ = 0;
  bool published_ = false;
  bool synced_ = false;  // by name_as(), which is given the complete file
  int lock_fd_ = -1;     // the description that holds the file's lock, when not file_'s own

  std::optional<OsError> take_as_ours(int fd);
  bool hold_lock();

  // Gives the file `name` without replacing anything: a link for an unnamed file, a rename for a
  // hidden one. False with errno set when that fails.
  bool link_under(const std::string& name);
};

std::uint32_t current_process_id();

}  // namespace quarvex
