// The user's configuration folder, where both programs' own files live: $XDG_CONFIG_HOME when it
// is an absolute path, else $HOME/.config (the Linux meaning of the roaming application data).
#pragma once
#include <optional>
#include <string>

namespace quarvex {

// From the given values (either may be null); no trailing '/'. Absent when neither is usable.
std::optional<std::string> user_config_folder(const char* xdg_config_home, const char* home);
// The same from the environment.
std::optional<std::string> user_config_folder();

}  // namespace quarvex
