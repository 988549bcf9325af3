// Start folder and start parameters of the windowed program.
#include "gui/start_up.h"

#include "engine/locations.h"
#include "platform/user_folders.h"

namespace quarvex {

std::string default_search_location() {
  if (auto home = home_folder()) return *home;
  if (auto current = current_folder()) return *current;
  return ".";
}

std::string normalise_path_components(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) out = "/";
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view name = path.substr(start, i - start);
    if (name.empty()) break;
    // A "." is kept only as the first component of a relative path.
    if (name == "." && !(first && !absolute)) {
      first = false;
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    first = false;
  }
  return out;
}

StartParams start_params_from_args(const std::vector<std::string>& args) {
  StartParams params;
  if (args.size() >= 2 && args[0] == "--search-in") {
    params.start_folder = normalise_path_components(args[1]);
    params.location_given = true;
  } else {
    params.start_folder = default_search_location();
  }
  return params;
}

std::string start_locations_text(const StartParams& params, const std::vector<std::string>& roots_history,
                                 const std::string& current) {
  if (params.location_given || roots_history.empty()) return current;
  if (!parse_locations(roots_history.front()).ok()) return current;
  return roots_history.front();
}

}  // namespace quarvex
