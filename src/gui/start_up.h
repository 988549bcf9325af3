// Start-up rules of the windowed program: the start folder from the command line or the
// default location, and the start parameters handed to the creation of the application object.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quarvex {

struct StartParams {
  std::string start_folder;
  bool dark = true;
  bool location_given = false;  // from the command line; keeps the history from replacing it
};

// HOME exactly as set; else the current directory; else ".".
std::string default_search_location();

// The path rebuilt from its components: repeated separators, "." names (but a leading one) and
// trailing separators dropped; the root and ".." names kept.
std::string normalise_path_components(std::string_view path);

// "--search-in" FOLDER as the first two arguments (the program path already dropped) gives that
// folder; anything else gives default_search_location().
StartParams start_params_from_args(const std::vector<std::string>& args);

// The locations text the form starts with: the newest history entry, as stored, when no folder
// came from the command line and that entry parses as locations; else `current`.
std::string start_locations_text(const StartParams& params, const std::vector<std::string>& roots_history,
                                 const std::string& current);

}  // namespace quarvex
