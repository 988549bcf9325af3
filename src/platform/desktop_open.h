// Opening folders in the user's file manager through the desktop's own services: `xdg-open` for a
// folder, the session bus's org.freedesktop.FileManager1 for an item shown selected. The caller's
// thread never waits for the programs or the service asked.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_info.h"

namespace quarvex {

// Whether `path` names an existing folder, links followed.
bool is_existing_folder(const std::string& path);

// Starts `xdg-open PATH`, found through the PATH search list and given an argument vector (never
// a shell), so the desktop opens the file or folder with its default application. Its exit is
// collected on a background thread, which calls `failed_exit` (when given) with the exit status
// when it is not 0 (128 + the signal when one ended it). The error when it cannot be started.
std::optional<OsError> open_with_default_app(const std::string& path,
                                             std::function<void(int)> failed_exit = {});
// The same for a folder: the file manager opens it.
std::optional<OsError> open_folder(const std::string& path);

// The file:// URI of an absolute path: every byte except the unreserved ones and '/' is
// percent-encoded, so any name (invalid UTF-8 included) gives a valid ASCII URI.
std::string file_uri(std::string_view path);
// The local path of a file:// URI (an empty host or "localhost"), percent escapes decoded; none
// for another host, a malformed escape or an escaped NUL (which would cut the path short).
std::optional<std::string> file_uri_path(std::string_view uri);
// The URIs of a text/uri-list: its lines, CR LF or LF ended, without the comment lines.
std::vector<std::string> uri_list_entries(std::string_view list);

// Asks the session's file manager (FileManager1.ShowItems with the item's URI) to show `path`
// selected. The item must exist (a link is not followed), else the error comes back at once.
// The call runs on a "quarvex-open" thread; when the file manager does not take it, that thread
// opens the containing folder as open_folder does, and when that cannot start either it calls
// `report` with the error text. `report` is called at most once, on that thread.
std::optional<OsError> show_in_folder(const std::string& path,
                                      std::function<void(std::string)> report);

}  // namespace quarvex
