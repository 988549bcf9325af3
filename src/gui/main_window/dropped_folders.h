// Folders dropped on the main window: which dropped items are usable folders (a folder, a link to
// one, a .desktop link file naming one), how they replace or join the locations text, and
// path_key, the comparison key of a dropped path.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvex {

struct SearchApp;
class FrameServices;

inline constexpr std::string_view DROP_DURING_SEARCH = "Stop the current search before dropping a new folder.";
inline constexpr std::string_view DROP_NOTHING_USABLE = "Drop a folder, drive or shortcut to a folder.";
inline constexpr std::string_view DROP_FOLDER_SET = "Search folder set. Click Search to start.";
inline constexpr std::string_view DROP_LOCATIONS_UPDATED = "Search locations updated. Click Search to start.";
inline constexpr std::string_view DROP_ALREADY_LISTED = "Dropped search locations are already in the list.";

// The path without its trailing separators; only for comparing (paths are case-sensitive here).
std::string path_key(std::string_view path);

// The folder a .desktop file's text links to: a [Desktop Entry] of Type=Link whose URL is a
// file:// URL of an absolute path (percent-decoded); none otherwise. The file is never run.
std::optional<std::string> desktop_link_target(std::string_view text);

// The usable folders among the dropped items, found one at a time: each next() examines further
// items only until it finds the next one.
class DroppedFolders {
 public:
  explicit DroppedFolders(const std::vector<std::string>& items) : items_(items) {}
  std::optional<std::string> next();

 private:
  const std::vector<std::string>& items_;
  std::size_t at_ = 0;
};

// The target of a dropped shortcut: the folder a .desktop link file (any letter case of the
// extension) names, when it exists; none for anything else or an unreadable file.
std::optional<std::string> resolve_shortcut_target(const std::string& path);

// One frame's dropped paths (on the main window): refused while a search runs; else the first
// usable folder replaces the locations text (advanced section closed) or every new one is added
// (open). The outcome goes to the status text; a repaint follows any drop.
void handle_dropped_files(SearchApp& app, FrameServices& frame, const std::vector<std::string>& dropped);

}  // namespace quarvex
