#include "gui/windows/export_window.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "engine/export_file.h"
#include "engine/locations.h"
#include "gui/app.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/task_handle.h"
#include "gui/windows/child_window.h"
#include "platform/dialogs.h"
#include "platform/file_info.h"
#include "platform/file_replace.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr float HEADING_SIZE = 20.0f;
constexpr float DELIMITER_LIST_WIDTH = 195.0f;
constexpr std::string_view SAVE_DIALOG_TITLE = "Save As";
const ImVec2 FOOTER_BUTTON_PADDING(10.0f, 6.0f);

void dim_text(std::string_view line) {
  ImGui::PushStyleColor(ImGuiCol_Text, dim_text_colour());
  ImGui::PushTextWrapPos(0.0f);
  text_line(line);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

std::string_view delimiter_choice_label(CsvDelimiter delimiter) {
  for (const DelimiterChoice& choice : DELIMITER_CHOICES) {
    if (choice.delimiter == delimiter) return choice.label;
  }
  return DELIMITER_CHOICES[0].label;
}

// The list of the delimiter drop-down: one selectable item per choice.
void show_delimiter_items(CsvDelimiter& delimiter) {
  for (const DelimiterChoice& choice : DELIMITER_CHOICES) {
    const std::string label(choice.label);
    if (themed_selectable(label.c_str(), choice.delimiter == delimiter)) delimiter = choice.delimiter;
  }
}

// "Delimiter" with its drop-down, and the separator the choice stands for.
void show_delimiter_choice(CsvDelimiter& delimiter) {
  ImGui::AlignTextToFramePadding();
  text_line("Delimiter");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(DELIMITER_LIST_WIDTH);
  const std::string current(delimiter_choice_label(delimiter));
  if (ImGui::BeginCombo("##export-csv-delimiter", current.c_str())) {
    show_delimiter_items(delimiter);
    ImGui::EndCombo();
  }
  dim_text("Using " + delimiter_label(resolve_delimiter(delimiter)) + " as the separator.");
}

void show_export_buttons(bool is_clipboard, bool can_export, ExportPresses& presses) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, FOOTER_BUTTON_PADDING);
  presses.start = accent_button(is_clipboard ? "Copy" : "Export...", ImVec2(0, 0), can_export);
  ImGui::SameLine();
  presses.cancel = ImGui::Button("Cancel");
  ImGui::PopStyleVar();
}

bool has_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

// The view's item count and the job; the worker thread gets the job, the app the receiver.
void launch_export(SearchApp& app, FrameServices& frame, std::optional<std::string> destination) {
  auto [sender, receiver] = make_channel<ExportOutcome>(0);
  ExportJob job;
  job.results = app.results;
  job.view_order = app.view.order;
  job.format = app.export_format;
  job.delimiter = resolve_delimiter(app.export_delimiter);
  job.destination = std::move(destination);
  job.item_count = app.view.order.size();
  job.outcome_sender = std::move(sender);
  job.repaint = frame.repaint_handle();
  const std::uint64_t item_count = job.item_count;
  if (auto failed = start_job_thread("quarvex-export",
                                     [job = std::move(job)]() mutable { run_export_worker(std::move(job)); })) {
    app.status_text = "Cannot start export: " + *failed;
    return;
  }
  app.export_task.emplace(std::move(receiver), nullptr);
  app.status_text = "Exporting " + std::to_string(item_count) + " items...";
}

}  // namespace

const ExportFormatInfo& export_format_info(ExportFormat format) {
  for (const ExportFormatInfo& info : EXPORT_FORMATS) {
    if (info.format == format) return info;
  }
  return EXPORT_FORMATS[1];
}

bool can_export(const SearchApp& app) {
  return !app.view.order.empty() && !search_running(app) && !export_running(app);
}

void show_export_dialog(std::size_t item_count, bool can_export, ExportFormat& format, CsvDelimiter& delimiter,
                        ExportPresses& presses) {
  sized_text("Export search results", HEADING_SIZE, link_colour());
  text_line(std::to_string(item_count) + " filtered items in the current sort order.");
  child_separator();
  // The controls' frames stand out from the child panel, which has the frames' own colour.
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_FrameBg, themed_button_fill());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, style.Colors[ImGuiCol_ButtonHovered]);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, style.Colors[ImGuiCol_ButtonActive]);
  for (const ExportFormatInfo& info : EXPORT_FORMATS) {
    const std::string label(info.label);
    if (ImGui::RadioButton(label.c_str(), format == info.format)) format = info.format;
  }
  if (format == ExportFormat::Csv) {
    ImGui::Dummy(ImVec2(0, 5));
    show_delimiter_choice(delimiter);
  }
  ImGui::PopStyleColor(3);
  ImGui::Dummy(ImVec2(0, 5));
  dim_text("Includes name, type, location, size in bytes, modified and full path.");
  space_leaving(CHILD_FOOTER_HEIGHT);
  show_export_buttons(format == ExportFormat::Clipboard, can_export, presses);
  if (dialog_escape_pressed()) presses.cancel = true;
}

SaveDialogAnswer ask_export_destination(ExportFormat format, NativeWindow owner, bool dark) {
  const ExportFormatInfo& info = export_format_info(format);
  SaveDialogOptions options;
  options.title = std::string(SAVE_DIALOG_TITLE);
  options.suggested_name = "Quarvex_results." + std::string(info.extension);
  options.filters.push_back(FileFilter{std::string(info.label), {"*." + std::string(info.extension)}});
  options.owner = owner;
  options.dark = dark;
  return save_file(options);
}

Result<std::string> export_destination_for(const std::string& chosen, ExportFormat format) {
  if (has_extension(chosen)) return chosen;
  std::string extended = chosen + "." + std::string(export_format_info(format).extension);
  FileInfo info;
  // Anything there, a dangling link too: the user confirmed replacing nothing of that name.
  if (!read_file_info(extended, info)) return fail(std::string(EXPORT_DESTINATION_EXISTS));
  return extended;
}

void start_export(SearchApp& app, FrameServices& frame, const ExportPresses& presses, bool could_export,
                  const ExportDestinationChooser& choose) {
  if (presses.start || presses.cancel || presses.close) app.windows.export_open = false;
  if (!presses.start || !could_export || !can_export(app)) return;

  std::optional<std::string> destination;
  if (app.export_format != ExportFormat::Clipboard) {
    SaveDialogAnswer answer = choose ? choose(app.export_format)
                                     : ask_export_destination(app.export_format, frame.main_native_window(), app.dark_theme);
    if (!answer) {
      app.status_text = answer.error();
      return;
    }
    if (!answer->has_value()) return;  // cancelled
    auto chosen = export_destination_for(**answer, app.export_format);
    if (!chosen) {
      app.status_text = chosen.error();
      return;
    }
    destination = std::move(*chosen);
  }
  launch_export(app, frame, std::move(destination));
}

namespace {

// The identity of the folder `path` lies in (reached as the export's writer reaches it, links
// followed) and its name there; none when the folder cannot be reached.
struct PlaceInFolder {
  FileInfo folder;
  std::string name;
};
std::optional<PlaceInFolder> place_of(std::string_view path) {
  DestinationFolder folder;
  PlaceInFolder place;
  if (folder.open_for(path) || read_open_file_info(folder.handle(), place.folder)) return std::nullopt;
  place.name = folder.destination_name();
  return place;
}

// Whether `path` ends with the entry name `name` ("/name").
bool has_last_name(std::string_view path, std::string_view name) {
  return !name.empty() && path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/';
}

}  // namespace

bool destination_is_result(std::string_view destination, RowsView rows) {
  // Equal components also cover the spellings path_key joins (a trailing '/').
  const std::string components = location_key(destination);
  // Another spelling of a result's path (through a link to its folder) names the same name in the
  // same folder; a file with more names (hard links) may be a result under another. Both are
  // compared by the files, read only for the rows that could be it: those of the same name, and
  // for a file of more names, those of its size.
  const std::optional<PlaceInFolder> place = place_of(destination);
  FileInfo there;
  const bool other_names =
      !read_file_info(std::string(destination), there) && !there.is_dir() && there.links != 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ResultRow& row = rows[i];
    const std::string_view path = row.full_path();
    if (location_key(path) == components) return true;
    if (place && has_last_name(path, place->name)) {
      const std::optional<PlaceInFolder> row_place = place_of(path);
      if (row_place && same_file(row_place->folder, place->folder)) return true;
    }
    if (other_names && !row.is_dir && (!row.size || *row.size == there.size)) {
      FileInfo info;
      if (!read_file_info(std::string(path), info) && same_file(info, there)) return true;
    }
  }
  return false;
}

ExportOutcome export_outcome(const ExportJob& job) {
  const RowsView rows(*job.results);
  if (!job.destination) {
    auto text = export_clipboard_text(rows, job.view_order);
    if (!text) return ExportFailed{text.error()};
    return ExportClipboard{std::move(*text), job.item_count};
  }
  // Every row of the last search, also those the in-result filter hides.
  if (destination_is_result(*job.destination, rows)) return ExportFailed{std::string(EXPORT_DESTINATION_IS_RESULT)};
  if (Status written = export_to_file(*job.destination, job.format, job.delimiter, rows, job.view_order); !written) {
    return ExportFailed{written.error()};
  }
  return ExportWritten{*job.destination, job.item_count};
}

void run_export_worker(ExportJob job) {
  set_current_thread_name("quarvex-export");
  try {
    // A receiver gone with its application object drops the outcome; nothing else to do.
    job.outcome_sender.send(export_outcome(job));
  } catch (...) {
    // Nothing sent: the window reports the worker's end without an outcome.
  }
  job.outcome_sender.close();
  if (job.repaint) job.repaint();
}

void host_export_window(SearchApp& app, FrameServices& frame) {
  if (!app.windows.export_open) return;
  const bool allowed = can_export(app);
  ExportPresses presses;
  host_child_window(frame, export_window_spec(), presses.close, [&] {
    show_export_dialog(app.view.order.size(), allowed, app.export_format, app.export_delimiter, presses);
  });
  start_export(app, frame, presses, allowed);
}

}  // namespace quarvex
