// The Export window, its hosting and the export it starts: the save dialog and the destination's
// extension rule, the "quarvex-export" worker with its destination check, and its one outcome.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.h"
#include "engine/export.h"
#include "engine/result_row.h"
#include "gui/results/result_rows.h"
#include "gui/windows/export_outcome.h"
#include "platform/result.h"
#include "platform/window_system.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

struct ExportFormatInfo {
  ExportFormat format;
  std::string_view label;
  std::string_view extension;  // empty: no file, no dialog
};
// In the order the window lists them.
inline constexpr std::array<ExportFormatInfo, 5> EXPORT_FORMATS = {{
    {ExportFormat::Txt, "TXT (tab-separated)", "txt"},
    {ExportFormat::Csv, "CSV (delimited)", "csv"},
    {ExportFormat::Json, "JSON", "json"},
    {ExportFormat::Html, "HTML report", "html"},
    {ExportFormat::Clipboard, "Clipboard (tab-separated)", ""},
}};
const ExportFormatInfo& export_format_info(ExportFormat format);

struct DelimiterChoice {
  CsvDelimiter delimiter;
  std::string_view label;
};
inline constexpr std::array<DelimiterChoice, 4> DELIMITER_CHOICES = {{
    {CsvDelimiter::Auto, "Automatic (Windows)"},
    {CsvDelimiter::Semicolon, "Semicolon (;)"},
    {CsvDelimiter::Comma, "Comma (,)"},
    {CsvDelimiter::Tab, "Tab"},
}};

inline constexpr std::string_view EXPORT_DESTINATION_EXISTS =
    "Export destination exists. Select its full filename to confirm replacement.";
inline constexpr std::string_view EXPORT_DESTINATION_IS_RESULT =
    "Choose an export destination that is not a search result.";

// What was pressed in the Export window in this frame.
struct ExportPresses {
  bool start = false;
  bool cancel = false;
  bool close = false;  // the window's own close control
};

// Moved whole into the worker thread.
struct ExportJob {
  SharedResults results;  // the same rows as SearchApp.results, shared
  std::vector<std::size_t> view_order;
  ExportFormat format = ExportFormat::Csv;
  char32_t delimiter = U',';
  std::optional<std::string> destination;  // none: the clipboard
  std::uint64_t item_count = 0;
  Sender<ExportOutcome> outcome_sender;
  std::function<void()> repaint;
};

// These take the app: an export reads the view, the rows and whether a search runs, keeps its
// receiver and answers in the status line.
// The view is not empty and neither a search nor an export runs.
bool can_export(const SearchApp& app);

// The window's content; changes the choices in place and records the presses.
void show_export_dialog(std::size_t item_count, bool can_export, ExportFormat& format, CsvDelimiter& delimiter,
                        ExportPresses& presses);

// The save dialog's answer: a path, nothing when cancelled, or why no dialog could be shown.
using SaveDialogAnswer = Result<std::optional<std::string>>;
using ExportDestinationChooser = std::function<SaveDialogAnswer(ExportFormat)>;
// The native save dialog: one filter for the format, "Quarvex_results.{ext}" proposed, owned by
// `owner` (the main window) and in the given look.
SaveDialogAnswer ask_export_destination(ExportFormat format, NativeWindow owner, bool dark);

// The chosen name kept when it has an extension (a dot after its first character), else the
// format's extension appended; a failure when that appended name already exists.
Result<std::string> export_destination_for(const std::string& chosen, ExportFormat format);

// Right after the window was drawn: closes it on any press, and on start (when exporting was and
// still is allowed) asks for the destination (by `choose`; when empty, by the native dialog) and
// starts the worker.
void start_export(SearchApp& app, FrameServices& frame, const ExportPresses& presses, bool could_export,
                  const ExportDestinationChooser& choose = {});
// The window while app.windows.export_open; the export starts right after it is drawn.
void host_export_window(SearchApp& app, FrameServices& frame);

// Whether `destination` is one of the rows' files: its full path equal component by component
// (or by an equal path key), the same name in the same folder however the folder is reached
// (links followed, as the export writes there), or the same file (device and inode: a hard link).
bool destination_is_result(std::string_view destination, RowsView rows);

// What the worker answers for this job (the file is written here).
ExportOutcome export_outcome(const ExportJob& job);
// The "quarvex-export" thread's body: the outcome, sent once, then a repaint request.
void run_export_worker(ExportJob job);

}  // namespace quarvex
