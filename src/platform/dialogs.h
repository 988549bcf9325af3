// Native GTK file dialogs: pick a folder, choose a file to save. Both wait for the user's answer.
// Needs start_desktop_toolkit() first.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace quarvex {

struct FileFilter {
  std::string name;                    // e.g. "CSV files"
  std::vector<std::string> patterns;   // e.g. {"*.csv"}
};

// The chosen folder, or nothing when cancelled. An empty start folder leaves the dialog's default.
std::optional<std::string> pick_folder(const std::string& start_dir, const std::string& title = "Select folder");

struct SaveDialogOptions {
  std::string title;
  std::string suggested_name;        // the name field's first text
  std::vector<FileFilter> filters;
  NativeWindow owner = 0;            // the window the dialog belongs to (WM_TRANSIENT_FOR); 0 = none
  bool dark = false;                 // GTK's dark look for the dialog
};

// What the user chose: a path, or none when cancelled or when no dialog could be shown (then
// `unavailable` says why).
struct DialogAnswer {
  std::optional<std::string> chosen;
  std::string unavailable;
};

// The chosen destination; replacing an existing file is confirmed in the dialog.
DialogAnswer save_file(const SaveDialogOptions& options);

}  // namespace quarvex
