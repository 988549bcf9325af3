// Native GTK file dialogs: pick a folder, choose a file to save. Both wait for the user's answer.
// Needs start_desktop_toolkit() first; answers nothing when GTK is not running.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quarvex {

struct FileFilter {
  std::string name;                    // e.g. "CSV files"
  std::vector<std::string> patterns;   // e.g. {"*.csv"}
};

// The chosen folder, or nothing when cancelled. An empty start folder leaves the dialog's default.
std::optional<std::string> pick_folder(const std::string& start_dir, const std::string& title = "Select folder");

// The chosen destination (replacement is confirmed by the dialog), or nothing when cancelled.
std::optional<std::string> save_file(const std::string& title, const std::string& start_dir,
                                     const std::string& suggested_name,
                                     const std::vector<FileFilter>& filters = {});

}  // namespace quarvex
