// Native GTK file dialogs: pick a folder, choose a file to save. Both wait for the user's answer.
// Needs start_desktop_toolkit() first.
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

// The chosen folder, nothing when cancelled, or a message when no dialog could be shown. The
// picker creates no folder, and answers only a folder that exists: on any other path it stays open.
Result<std::optional<std::string>> pick_folder(const FolderPickerOptions& options);

struct SaveDialogOptions {
  std::string title;
  std::string suggested_name;        // the name field's first text
  std::vector<FileFilter> filters;
  NativeWindow owner = 0;            // the window the dialog belongs to (WM_TRANSIENT_FOR); 0 = none
  bool dark = false;                 // GTK's dark look for the dialog
};

// The chosen destination (replacing an existing file is confirmed in the dialog), nothing when
// cancelled, or a message when no dialog could be shown.
Result<std::optional<std::string>> save_file(const SaveDialogOptions& options);

}  // namespace quarvex
