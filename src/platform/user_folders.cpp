/*
 * Looks up the user's folders and single environment values from the process environment. The
 * configuration folder comes from XDG_CONFIG_HOME or HOME, and the no-argument form only passes
 * getenv results to the two-argument one. Each lookup returns an optional string that is empty
 * when its source is unset or unusable.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quarvex {

std::optional<std::string> user_config_folder(const char* xdg_config_home, const char* home) {
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead; an empty HOME is unusable.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.config";
  } else {
    return std::nullopt;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;  // "" stands for the root folder: callers append "/NAME"
}

std::optional<std::string> user_config_folder() {
  return user_config_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME")) return std::string(home);
  return std::nullopt;
}

std::optional<std::string> current_folder() {
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec || current.empty()) return std::nullopt;
  return current.string();
}

std::optional<std::string> environment_value(const std::string& name) {
  // getenv reads only up to the first NUL, so a name holding one would look up a shorter name; '='
  // cannot appear in a name.
  if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    if (name == "USERPROFILE") {
      value = std::getenv("HOME");
    } else if (name == "TEMP" || name == "TMP") {
      value = std::getenv("TMPDIR");
      // An empty TMPDIR counts as unset here, unlike the other fallbacks.
      if (value == nullptr || *value == '\0') value = "/tmp";
    }
  }
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quarvex
