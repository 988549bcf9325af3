// The user's folders as the environment and the process give them: the configuration folder,
// where both programs' own files live ($XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config: the Linux meaning of the roaming application data), the home folder and the
// current folder.
#pragma once
#include <optional>
#include <string>

namespace quarvex {

// From the given values (either may be null); no trailing '/'. Absent when neither is usable.
std::optional<std::string> user_config_folder(const char* xdg_config_home, const char* home);
// The same from the environment.
std::optional<std::string> user_config_folder();

// $HOME exactly as set (also when empty); absent when it is not set.
std::optional<std::string> home_folder();
// The process's current folder; absent when it cannot be determined.
std::optional<std::string> current_folder();

}  // namespace quarvex
