/*
 * Builds paths to the program's own files under the per-user config folder and reads and writes
 * those files. On top of that it keeps the search history and the appearance choice. Saving turns
 * the history into tagged lines and writes the file whole. Loading reads at most the capped number
 * of bytes, drops a line cut by that cap, rejects invalid UTF-8 and rebuilds both lists through
 * push_history_entry, so typed and loaded entries follow the same rules for blanks, line breaks,
 * duplicates and the limit. The appearance is a single word, and anything unexpected falls back to
 * dark.
 */
#include "gui/main_window/history.h"

#include "engine/unicode_text.h"
#include "platform/user_folders.h"

namespace quarvex {

std::optional<std::string> app_data_folder() {
  auto base = user_config_folder();
  if (!base) return std::nullopt;
  // Nothing is created here; write_own_file makes the folder when writing.
  return *base + "/Quarvex";
}

std::optional<std::string> app_file_path(std::string_view file_name) {
  auto folder = app_data_folder();
  if (!folder) return std::nullopt;
  return *folder + "/" + std::string(file_name);
}

Status write_app_file(std::string_view file_name, std::string_view bytes) {
  auto path = app_file_path(file_name);
  if (!path) return fail("APPDATA is not available");
  if (auto error = write_own_file(*path, bytes)) return fail(error->text());
  return ok_status();
}

std::optional<OwnFileBytes> read_app_file(std::string_view file_name) {
  auto path = app_file_path(file_name);
  if (!path) return std::nullopt;
  return read_own_file(*path);
}

void push_history_entry(std::vector<std::string>& list, std::string_view text) {
  if (trim_white_space(text).empty()) return;
  // A text with a line break could not be stored as one line of the history file, so it is never
  // kept.
  if (text.find_first_of("\r\n") != std::string_view::npos) return;
  // A repeated text moves to the head: pushing b onto [a, b, c] gives [b, a, c]. The cut
  // afterwards drops only the oldest entries.
  std::erase_if(list, [&](const std::string& entry) { return entry == text; });
  list.insert(list.begin(), std::string(text));
  if (list.size() > HISTORY_LIMIT) list.resize(HISTORY_LIMIT);
}

std::string format_search_history(const SearchHistory& history) {
  std::string out;
  for (const auto& entry : history.roots_history) out.append("R\t").append(entry).push_back('\n');
  for (const auto& entry : history.pattern_history) out.append("P\t").append(entry).push_back('\n');
  return out;
}

SearchHistory parse_search_history(std::string_view bytes) {
  SearchHistory history;
  if (!is_valid_utf8(bytes)) return history;

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final line without a line feed is kept as read, with no carriage return stripped. A trailing
  // line feed adds no empty line.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  // Taken last to first: every push goes to the head, so the lists end in file order and the
  // upper of two equal entries keeps its place.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // The line is split at the first tab only, so a text may itself contain tabs. Lines with no
    // tab or with another kind are skipped. Each push may cut the list's tail, so the entries that
    // survive HISTORY_LIMIT are the earliest ones in the file.
    std::size_t tab = it->find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view kind = it->substr(0, tab);
    std::string_view text = it->substr(tab + 1);
    if (kind == "R") {
      push_history_entry(history.roots_history, text);
    } else if (kind == "P") {
      push_history_entry(history.pattern_history, text);
    }
  }
  return history;
}

SearchHistory parse_search_history(const OwnFileBytes& file) {
  std::string_view bytes = file.bytes;
  // For example, the bytes "R\ta\nR\tb" cut at the cap become "R\ta\n".
  if (file.cut) bytes = bytes.substr(0, bytes.rfind('\n') + 1);  // npos + 1 == 0: no whole line
  return parse_search_history(bytes);
}

Status save_search_history(const SearchHistory& history) {
  return write_app_file(SEARCH_HISTORY_FILE, format_search_history(history));
}

SearchHistory load_search_history() {
  auto file = read_app_file(SEARCH_HISTORY_FILE);
  if (!file) return {};
  return parse_search_history(*file);
}

bool appearance_is_dark(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return true;
  return trim_white_space(bytes) != "light";
}

bool load_appearance_dark() {
  auto file = read_app_file(APPEARANCE_FILE);
  // A cut file counts as dark even if it begins with "light".
  if (!file || file->cut) return true;
  return appearance_is_dark(file->bytes);
}

Status save_appearance(bool dark) { return write_app_file(APPEARANCE_FILE, dark ? "dark" : "light"); }

}  // namespace quarvex
