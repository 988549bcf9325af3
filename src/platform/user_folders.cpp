#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quarvex {

std::optional<std::string> user_config_folder(const char* xdg_config_home, const char* home) {
  std::string base;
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

}  // namespace quarvex
