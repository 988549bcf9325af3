// What a result row does besides being selected: its context menu, the file manager at the row
// (open the folder, or show the item in its folder), copying its full path, and the preview
// request made with F3 or the menu. The table records requests; the panel carries them out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/result_row.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

enum class ExplorerAction : std::uint8_t { SelectInFolder = 0, OpenFolder = 1 };

// Row indices are indices into SearchApp.results, never positions in the view.
struct ExplorerRequest {
  std::size_t row = 0;
  ExplorerAction action = ExplorerAction::SelectInFolder;

  bool operator==(const ExplorerRequest&) const = default;
};

// The one-frame requests of the table: empty at the start of every frame.
struct RowRequests {
  std::optional<ExplorerRequest> explorer;
  std::optional<std::size_t> preview;
};

// What a double click asks for: the folder itself for a folder row, else the item in its folder.
ExplorerRequest double_click_request(const ResultRow& row, std::size_t index);

// The content of an open row menu: "Preview file (F3)" (files only) and a separator, "Open
// containing folder", "Open folder" (folders only), "Copy full path". Each entry closes the menu.
void show_row_context_menu(const ResultRow& row, std::size_t index, RowRequests& requests,
                           std::string& status_text, FrameServices& frame);

// These take the app: they read the rows and keep the background request's receiver, and
// the outcome goes to the status line.
// Carries the request out; only a failure writes the status text ("Cannot open Explorer: ...").
// A changed status text asks for a repaint: the status bar is drawn before the table.
void open_in_explorer(SearchApp& app, const ExplorerRequest& request, FrameServices& frame);
// Takes the failure that a file manager request still running in the background may report.
void poll_explorer_outcome(SearchApp& app, FrameServices& frame);

// F3 presses (Ctrl and Command not held) in this frame's input of the current context.
int count_f3_presses();
// With an F3 press the selected row is previewed, else the menu's request; folders and rows
// that do not exist are dropped. Takes the app: opening a preview replaces the app's preview.
void run_preview_step(SearchApp& app, FrameServices& frame, std::optional<std::size_t> menu_request);

}  // namespace quarvex
