/*
 * Turns paths dropped on the main window into locations of the search form. DroppedFolders::next
 * walks the dropped items in order and yields only absolute paths that name an existing folder, or
 * a .desktop link whose Desktop Entry group has Type Link and a file URL to an existing absolute
 * folder. take_drop refuses while a search runs. With the advanced part folded, the first folder
 * replaces the locations text. Unfolded, every new folder is appended to the parsed list once. A
 * folder that is not valid UTF-8 also keeps its bytes in raw_locations, and a handled drop always
 * asks for a repaint.
 */
#include "gui/main_window/dropped_folders.h"

#include <algorithm>

#include "engine/locations.h"
#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/frame/frame.h"
#include "platform/app_files.h"
#include "platform/desktop_open.h"

namespace quarvex {

namespace {

constexpr std::string_view DESKTOP_ENTRY_GROUP = "Desktop Entry";
constexpr std::string_view LINK_EXTENSION = ".desktop";

// Only a leading '/' counts, so an empty path or a relative one is never absolute.
bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

// The ending is compared with ASCII letters folded to lower case and every other byte exactly, so
// "Home.DESKTOP" ends with ".desktop".
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), text.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char a, char b) {
                      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                      return lower(a) == lower(b);
                    });
}

// Spaces and tabs go from both ends, and '\r' also goes from the end, so a line of a CRLF file
// loses its CR.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The escapes of a desktop entry's string values: \s \n \t \r and \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash as the last character has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps its backslash, so "\q" stays "\q".
      default: out.push_back('\\'), out.push_back(value[i]); break;
    }
  }
  return out;
}

bool same_location(std::string_view a, std::string_view b) {
  // Either key matching is enough, so "/home/a/" and "/home/a" are the same location through
  // path_key.
  return location_key(a) == location_key(b) || path_key(a) == path_key(b);
}

// Nothing but white space and ";" characters: an empty list.
bool holds_no_location(std::string_view text) {
  // For example, " ; ;" is left as "  " once the ';' characters are erased, and it trims to empty.
  std::string without_separators(text);
  std::erase(without_separators, ';');
  return trim_white_space(without_separators).empty();
}

// The folder becomes the whole locations text.
void set_location(SearchApp& app, const std::string& folder) {
  app.form.locations_text = shown_location(folder);
  app.form.raw_locations.clear();
  // Clearing raw_locations first matters because the old entries are gone. Only a folder that is
  // not valid UTF-8 needs its raw bytes kept beside the shown text.
  if (!is_valid_utf8(folder)) app.form.raw_locations.push_back(folder);
  app.view.scroll_to_top = true;
  app.status_text = DROP_FOLDER_SET;
}

// The present entries and the new folders, each folder once.
void add_locations(SearchApp& app, const std::string& first, DroppedFolders& rest) {
  std::vector<std::string> entries;
  // A text that holds no location starts an empty list, so it is not parsed and cannot fail.
  if (!holds_no_location(app.form.locations_text)) {
    auto parsed = parse_locations(app.form.locations_text);
    // A text that does not parse leaves the form untouched and shows the parse error as the
    // status.
    if (!parsed) {
      app.status_text = parsed.error();
      return;
    }
    entries = std::move(*parsed);
  }
  // Compared by their bytes: an entry shown with U+FFFD stands for the raw folder it names.
  restore_raw_locations(entries, app.form.raw_locations);
  std::vector<std::string> added_raw;
  bool added = false;
  // The loop starts at `first` and then pulls from `rest` until next() gives nothing, so the
  // drop's iterator is used up here.
  for (std::optional<std::string> folder = first; folder; folder = rest.next()) {
    const auto listed = [&](const std::string& entry) { return same_location(entry, *folder); };
    // `entries` already holds the folders added earlier in this drop, so a folder dropped twice is
    // added once.
    if (std::any_of(entries.begin(), entries.end(), listed)) continue;
    if (!is_valid_utf8(*folder)) added_raw.push_back(*folder);
    entries.push_back(std::move(*folder));
    added = true;
  }
  if (!added) {
    app.status_text = DROP_ALREADY_LISTED;
    return;
  }
  std::string text;
  // The list is rebuilt in its shown form and joined with "; ", so /a plus /b gives "/a; /b".
  for (const std::string& entry : entries) {
    if (!text.empty()) text += "; ";
    text += shown_location(entry);
  }
  app.form.locations_text = std::move(text);
  // The raw bytes are appended, so raw folders listed earlier keep theirs.
  app.form.raw_locations.insert(app.form.raw_locations.end(), added_raw.begin(), added_raw.end());
  app.view.scroll_to_top = true;
  app.status_text = DROP_LOCATIONS_UPDATED;
}

void take_drop(SearchApp& app, const std::vector<std::string>& dropped) {
  // A running export reads only its own share of the rows: it does not block a drop.
  if (search_running(app)) {
    app.status_text = DROP_DURING_SEARCH;
    return;
  }
  DroppedFolders folders(dropped);
  const std::optional<std::string> first = folders.next();
  if (!first) {
    app.status_text = DROP_NOTHING_USABLE;
    return;
  }
  // The folded form holds one location, so only the first usable item is taken.
  if (!app.form.advanced_expanded) {
    set_location(app, *first);  // the other items are not looked at
  } else {
    add_locations(app, *first, folders);
  }
}

}  // namespace

// Every trailing slash goes, so "/home/a//" and "/home/a" give the same key.
std::string path_key(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::optional<std::string> desktop_link_target(std::string_view text) {
  std::string_view group;
  bool is_link = false;
  std::optional<std::string> url;
  while (!text.empty()) {
    // find gives npos on the last line when it has no newline, and the min turns that into the
    // text's end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trim_blanks(text.substr(0, end));
    // Clamping keeps remove_prefix within the text when the last line has no newline.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    // A bracketed line starts a new group, and keys are read only inside "Desktop Entry".
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    if (group != DESKTOP_ENTRY_GROUP) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string value = unescape_value(trim_blanks(line.substr(equals + 1)));
    // A later Type line overrides an earlier one, while only the first URL is kept.
    if (key == "Type") is_link = value == "Link";
    if (key == "URL" && !url) url = value;
  }
  if (!is_link || !url) return std::nullopt;
  // Only a file URI that gives an absolute path is accepted.
  std::optional<std::string> path = file_uri_path(*url);
  if (!path || !is_absolute(*path)) return std::nullopt;
  return path;
}

std::optional<std::string> resolve_shortcut_target(const std::string& path) {
  if (!ends_with_ignoring_ascii_case(path, LINK_EXTENSION)) return std::nullopt;
  // Outside input: a regular file only, never a blocking open, a bounded read; never run.
  const std::optional<OwnFileBytes> file = read_own_file(path);
  // A read that was cut short at its bound is refused, so a partial file is never parsed.
  if (!file || file->cut) return std::nullopt;
  std::optional<std::string> target = desktop_link_target(file->bytes);
  // The link counts only when its target is a folder that exists now.
  if (!target || !is_existing_folder(*target)) return std::nullopt;
  return target;
}

std::optional<std::string> DroppedFolders::next() {
  // at_ advances past every item it looks at, so each call resumes after the last folder it
  // returned.
  while (at_ < items_.size()) {
    const std::string& item = items_[at_++];
    if (!is_absolute(item)) continue;
    // A folder, or a symbolic link to one, is taken as dropped.
    if (is_existing_folder(item)) return item;
    if (std::optional<std::string> target = resolve_shortcut_target(item)) return target;
  }
  return std::nullopt;
}

void handle_dropped_files(SearchApp& app, FrameServices& frame, const std::vector<std::string>& dropped) {
  // An empty drop changes nothing and asks for no repaint.
  if (dropped.empty()) return;
  take_drop(app, dropped);
  frame.request_repaint();
}

}  // namespace quarvex
