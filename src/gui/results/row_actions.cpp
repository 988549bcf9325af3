/*
 * Carries out what a result row asks for. The context menu only records requests in RowRequests or
 * copies the path, and open_in_explorer later carries a request out against SearchApp.results. A
 * "show in folder" request can still fail in the background, so its receiver is kept in
 * app.explorer_outcome and poll_explorer_outcome checks it each frame. run_preview_step turns an
 * F3 press or the menu's request into open_preview. Every failure ends up in app.status_text
 * through set_status, which also asks for a repaint.
 */
#include "gui/results/row_actions.h"

#include <utility>

#include <imgui.h>

#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/frame/frame.h"
#include "gui/preview/preview_window.h"
#include "platform/desktop_open.h"

namespace quarvex {

namespace {

// The frame's key index for F3 in io.KeysDown (the window system's key code).
constexpr int F3_KEY_INDEX = 292;
constexpr std::string_view EXPLORER_FAILURE = "Cannot open Explorer: ";
constexpr std::string_view FOLDER_GONE = "Folder is no longer available.";

// The status bar was drawn before the table: the new text needs another frame.
void set_status(std::string& status_text, std::string text, FrameServices& frame) {
  // The text is moved in, so the caller's string is consumed.
  status_text = std::move(text);
  frame.request_repaint();
}

void explorer_failed(SearchApp& app, FrameServices& frame, std::string_view message) {
  // The prefix is joined to the message, e.g. "Cannot open Explorer: Folder is no longer
  // available."
  set_status(app.status_text, std::string(EXPLORER_FAILURE) + std::string(message), frame);
}

}  // namespace

ExplorerRequest double_click_request(const ResultRow& row, std::size_t index) {
  return {index, row.is_dir ? ExplorerAction::OpenFolder : ExplorerAction::SelectInFolder};
}

void show_row_context_menu(const ResultRow& row, std::size_t index, RowRequests& requests,
                           std::string& status_text, FrameServices& frame) {
  // Only files get the preview entry and the separator after it, so a folder's menu starts with
  // "Open containing folder".
  if (!row.is_dir) {
    if (ImGui::MenuItem("Preview file (F3)")) requests.preview = index;
    ImGui::Separator();
  }
  if (ImGui::MenuItem("Open containing folder")) {
    requests.explorer = ExplorerRequest{index, ExplorerAction::SelectInFolder};
  }
  if (row.is_dir && ImGui::MenuItem("Open folder")) {
    requests.explorer = ExplorerRequest{index, ExplorerAction::OpenFolder};
  }
  if (ImGui::MenuItem("Copy full path")) {
    // Only a failed copy touches the status line; a successful copy leaves it as it was.
    if (!copy_to_clipboard(lossy_utf8(row.full_path()))) set_status(status_text, "Clipboard unavailable.", frame);
  }
}

void open_in_explorer(SearchApp& app, const ExplorerRequest& request, FrameServices& frame) {
  // A request for a row that is missing, or that lies past the end of the rows, is dropped without
  // a message.
  if (!app.results || request.row >= app.results->size()) return;
  const std::string path((*app.results)[request.row].full_path());
  if (request.action == ExplorerAction::OpenFolder) {
    // The folder is checked before it is opened, so a folder that is gone gets a readable message
    // instead of the opener's error.
    if (!is_existing_folder(path)) return explorer_failed(app, frame, FOLDER_GONE);
    if (auto error = open_folder(path)) explorer_failed(app, frame, error->text());
    return;
  }
  // A later failure in the background comes back through this channel; a newer request
  // replaces the receiver, so only the latest request can still report.
  auto [sender, receiver] = make_channel<std::string>(1);
  // The report owns the sender through a shared pointer and asks for a repaint after sending, so
  // the message is polled on a frame that follows.
  auto report = [sender = std::make_shared<Sender<std::string>>(std::move(sender)),
                 repaint = frame.repaint_handle()](std::string message) {
    sender->send(std::move(message));
    repaint();
  };
  // An immediate failure is reported at once, and no receiver is kept.
  if (auto error = show_in_folder(path, std::move(report))) return explorer_failed(app, frame, error->text());
  app.explorer_outcome = std::move(receiver);
}

void poll_explorer_outcome(SearchApp& app, FrameServices& frame) {
  if (!app.explorer_outcome) return;
  std::string message;
  const RecvStatus status = app.explorer_outcome->try_recv(message);
  // Empty means the request is still running, so the receiver stays. Any other status ends the
  // wait, and only a received value becomes a status message.
  if (status == RecvStatus::Empty) return;
  app.explorer_outcome.reset();
  if (status == RecvStatus::Value) explorer_failed(app, frame, message);
}

int count_f3_presses() {
  const ImGuiIO& io = ImGui::GetIO();
  // Holding Ctrl or Command turns F3 into something other than a preview, so the press is not
  // counted.
  if (io.KeyCtrl || io.KeySuper) return 0;
  // Passing false for repeat means a held F3 counts only on the frame it went down, so the result
  // is always 0 or 1.
  return ImGui::IsKeyPressed(F3_KEY_INDEX, false) ? 1 : 0;
}

void run_preview_step(SearchApp& app, FrameServices& frame, std::optional<std::size_t> menu_request) {
  // An F3 press takes precedence over the menu, and it previews the selected row, not the row
  // whose menu was open.
  const std::optional<std::size_t> request = count_f3_presses() > 0 ? app.view.selection : menu_request;
  if (!request || !app.results || *request >= app.results->size()) return;
  const ResultRow& row = (*app.results)[*request];
  // Folders have no preview, which matches the menu offering "Preview file" for files only.
  if (row.is_dir) return;
  open_preview(app, std::string(row.full_path()), frame);
}

}  // namespace quarvex
