// The windowed program's own small files in the per-user data folder: the search history
// (recent locations and patterns) and the appearance choice, with their formats and rules.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_files.h"
#include "platform/result.h"

namespace quarvex {

inline constexpr std::size_t HISTORY_LIMIT = 10;
inline constexpr std::string_view SEARCH_HISTORY_FILE = "search-history.txt";
inline constexpr std::string_view APPEARANCE_FILE = "appearance.txt";

// Recent texts, newest first, at most HISTORY_LIMIT each.
struct SearchHistory {
  std::vector<std::string> roots_history;
  std::vector<std::string> pattern_history;

  bool operator==(const SearchHistory&) const = default;
};

// The per-user data folder ".../Quarvex": $XDG_CONFIG_HOME when set and absolute, else
// $HOME/.config. None when neither gives a folder.
std::optional<std::string> app_data_folder();
std::optional<std::string> app_file_path(std::string_view file_name);
// Creates the data folder (with missing parents), then creates or truncates the file and writes
// every byte. Not atomic: a failure midway may leave the file partly written.
Status write_app_file(std::string_view file_name, std::string_view bytes);
// The file read as outside input (read_own_file: regular files only, at most OWN_FILE_SIZE_CAP
// bytes); none when there is no data folder or the file is missing, not regular or unreadable.
std::optional<OwnFileBytes> read_app_file(std::string_view file_name);

// Most-recent-first insertion: blank texts and texts with a line break are ignored, equal
// entries removed, the text put at the head as given, the list cut to HISTORY_LIMIT.
void push_history_entry(std::vector<std::string>& list, std::string_view text);

// "R\t<text>\n" per location, then "P\t<text>\n" per pattern.
std::string format_search_history(const SearchHistory& history);
// The reader's rules on raw file bytes: invalid UTF-8 gives empty lists.
SearchHistory parse_search_history(std::string_view bytes);
// The same on what read_app_file gave: of a file longer than the cap, the line cut there is
// dropped like any malformed line, and the whole lines before it are read.
SearchHistory parse_search_history(const OwnFileBytes& file);
Status save_search_history(const SearchHistory& history);
SearchHistory load_search_history();

// Dark unless the text, trimmed of white space, is exactly "light" (invalid UTF-8 is dark).
bool appearance_is_dark(std::string_view bytes);
// The theme stored in appearance.txt; dark when the file is missing, unreadable or longer than
// the cap.
bool load_appearance_dark();
// Writes "dark" or "light", without a line break.
Status save_appearance(bool dark);

}  // namespace quarvex
