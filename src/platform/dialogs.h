// Native GTK file dialogs: pick a folder, choose a file to save. Both wait for the user's answer.
// Needs start_desktop_toolkit() first; answers nothing when GTK is not running.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/window_system.h"

namespace quarvex {

struct FileFilter {
  std::string name;                    // e.g. "CSV files"
  std::vector<std::string> patterns;   // e.g. {"*.csv"}
};

struct FolderPickerOptions {
  std::string start_dir;   // empty: the dialog's default folder
  std::string title;
  NativeWindow owner = 0;  // the window the dialog belongs to (WM_TRANSIENT_FOR); 0 = none
  bool dark = false;       // GTK's dark look for the dialog
};

// The chosen folder, nothing when cancelled, or a message when no dialog could be shown.
Result<std::optional<std::string>> pick_folder(const FolderPickerOptions& options);

// The chosen destination (replacement is confirmed by the dialog), or nothing when cancelled.
std::optional<std::string> save_file(const std::string& title, const std::string& start_dir,
                                     const std::string& suggested_name,
                                     const std::vector<FileFilter>& filters = {});

}  // namespace quarvex
