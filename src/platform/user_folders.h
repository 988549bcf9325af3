// The user's folders and environment as the process gives them: the configuration folder, where
// both programs' own files live ($XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config:
// the Linux meaning of the roaming application data), the home and current folders, and the
// variables that locations expand.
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

// An environment variable's value, or nothing when it is unset or its name cannot be one.
// USERPROFILE, TEMP and TMP are Windows names Linux does not set: unset, they
// stand for the home folder and the temporary folder ($TMPDIR when set and not empty, else /tmp).
std::optional<std::string> environment_value(const std::string& name);

}  // namespace quarvex
