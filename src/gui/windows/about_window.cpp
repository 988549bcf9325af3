/*
 * Draws the About window and runs the guide button behind it. Each frame, host_about_window first
 * reads any late failure the guide viewer has reported. It then draws the header, the text lines
 * and the buttons through show_about_window. The guide PDF is searched for beside the running
 * program, then in the docs folder of a build tree. The app keeps the receiving end of the
 * opener's channel, so a viewer that fails after starting can still set the kept error text.
 * Closing the window clears that text and drops the receiver.
 */
#include "gui/windows/about_window.h"

#include <memory>

#include <imgui.h>

#include "engine/product.h"
#include "gui/app.h"
#include "gui/frame/fonts.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/main_window/status_bar.h"
#include "gui/windows/child_window.h"
#include "platform/file_info.h"
#include "platform/program_path.h"
#include "platform/desktop_open.h"

namespace quarvex {

namespace {

constexpr float EMBLEM_SIZE = 48.0f;
constexpr float EMBLEM_OUTER_RADIUS = 21.0f;
constexpr float EMBLEM_INNER_RADIUS = 8.0f;
constexpr float TITLE_SIZE = 28.0f;
constexpr float ERROR_SIZE = 12.0f;
const ImVec2 GUIDE_BUTTON_SIZE(194.0f, 30.0f);

// The folder part of a path; none when it has none.
std::optional<std::string> parent_of(std::string_view path) {
  // Examples: "/usr/bin/q" gives "/usr/bin", "/q" gives "/", and a bare "q" gives none.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash == 0 ? "/" : path.substr(0, slash));
}

std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_file(const std::string& path) {
  FileInfo info;
  // A false return from the read means success, so a path that cannot be read counts as no file;
  // links are followed, and only a regular file passes.
  return !read_file_info_following(path, info) && info.kind == FileKind::Regular;
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // The separator is added only when missing, so folder "/" and name "a" give "/a" rather than
  // "//a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The emblem (the same in both looks) with the name beside it, centred on the emblem's height.
void show_about_header() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The dummy reserves the emblem's square in the layout; the circles are then drawn over that
  // reserved spot.
  ImGui::Dummy(ImVec2(EMBLEM_SIZE, EMBLEM_SIZE));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(at.x + EMBLEM_SIZE / 2, at.y + EMBLEM_SIZE / 2);
  draw->AddCircleFilled(centre, EMBLEM_OUTER_RADIUS, u32(accent_colour()), 48);
  draw->AddCircleFilled(centre, EMBLEM_INNER_RADIUS, u32(emblem_centre_colour()), 24);
  ImGui::SameLine();
  const float title_height = baked_regular_font(TITLE_SIZE)->FontSize;
  // The title is moved down by half the height difference: a 28-point font beside the 48-point
  // emblem starts 10 points lower.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (EMBLEM_SIZE - title_height) / 2));
  ImGui::BeginGroup();
  sized_text(PRODUCT_NAME, TITLE_SIZE, link_colour());
  ImGui::EndGroup();
  // This returns the cursor to the left edge just below the emblem; the empty dummy makes the
  // window take in that position, so the next item starts there.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + EMBLEM_SIZE));
  ImGui::Dummy(ImVec2(0, 0));
}

bool show_guide_button(bool enabled, float width) {
  return themed_button("Command Line Guide (PDF)", ImVec2(width, GUIDE_BUTTON_SIZE.y), enabled);
}

// Close at the right edge, the guide button at the left edge.
void show_about_buttons(bool& close_pressed, const std::optional<std::string>& guide, std::string& guide_error,
                        const GuideOpener& opener) {
  const float left = ImGui::GetCursorPosX();
  const float width = ImGui::GetContentRegionAvail().x;
  // The guide button is disabled when no guide was found.
  const bool guide_clicked = show_guide_button(guide.has_value(), GUIDE_BUTTON_SIZE.x);
  ImGui::SameLine();
  close_pressed = close_button_at_right(left, width);
  if (guide_clicked && guide) {
    const std::optional<int> error = opener(*guide);
    // A viewer that starts clears an earlier error; a viewer that fails to start sets the error at
    // once, and a later failure arrives through the host's channel.
    guide_error = error ? guide_error_text(*error) : std::string();
  }
}

}  // namespace

std::optional<std::string> find_guide_pdf_for(std::string_view program_path) {
  const std::optional<std::string> folder = parent_of(program_path);
  if (!folder) return std::nullopt;
  // A guide beside the program takes precedence over the build tree.
  if (std::string beside = joined(*folder, GUIDE_FILE_NAME); is_file(beside)) return beside;
  const std::optional<std::string> tree = parent_of(*folder);
  // The inequality stops at the root, whose parent is itself. Example: "/x/build/bin/q" gives
  // "/x/build/bin/../../docs/" followed by the guide's name.
  if (tree && *tree != *folder && name_of(*tree) == BUILD_TREE_FOLDER) {
    // Handed on as joined; the ".." parts are left for the system to resolve.
    if (std::string in_docs = joined(joined(*folder, "../../docs"), GUIDE_FILE_NAME); is_file(in_docs)) {
      return in_docs;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_guide_pdf() {
  const std::optional<std::string> program = running_program_path();
  if (!program) return std::nullopt;
  return find_guide_pdf_for(*program);
}

std::optional<int> open_guide(const std::string& path, std::function<void(int)> failed_exit) {
  if (std::optional<OsError> error = open_with_default_app(path, std::move(failed_exit))) return error->code;
  return std::nullopt;
}

std::string guide_error_text(int code) { return "Unable to open PDF (Windows shell error " + std::to_string(code) + ")."; }

void show_about_window(const std::optional<std::string>& guide, std::string& guide_error, bool& close_pressed,
                       const GuideOpener& opener) {
  show_about_header();
  section_break();
  ImGui::PushStyleColor(ImGuiCol_Text, by_theme(0xFFFFFF, 0x000000));
  text_line("Version " + std::string(PRODUCT_VERSION) + "  \xC2\xB7  Windows x64");
  ImGui::PopStyleColor();
  text_line("A lightweight file and folder search tool for Windows.");
  hint_label("Live search, instant result filtering and Explorer integration.");
  if (!guide_error.empty()) sized_text(guide_error, ERROR_SIZE, dim_text_colour());
  space_leaving(CHILD_FOOTER_HEIGHT);
  show_about_buttons(close_pressed, guide, guide_error, opener);
  if (dialog_escape_pressed()) close_pressed = true;
}

void host_about_window(SearchApp& app, FrameServices& frame) {
  if (!app.windows.about_open) return;
  // The guide is looked up in every frame, so a guide that appears or disappears while the window
  // is open changes the button's state.
  const std::optional<std::string> guide = find_guide_pdf();
  std::string& guide_error = frame.kept_text(ABOUT_GUIDE_ERROR_ID);
  if (app.guide_outcome) {
    int code = 0;
    // An Empty status keeps waiting. Any other status ends the wait and drops the receiver, but
    // only a received value becomes error text.
    const RecvStatus status = app.guide_outcome->try_recv(code);
    if (status != RecvStatus::Empty) app.guide_outcome.reset();
    if (status == RecvStatus::Value) guide_error = guide_error_text(code);
  }
  // A viewer that starts and then fails reports its exit status through the channel.
  const GuideOpener opener = [&](const std::string& path) {
    // The capacity-one channel replaces any earlier receiver, so only the latest opening can
    // report. The sender is held through a shared pointer so the callback stays copyable, as
    // std::function requires.
    auto [sender, receiver] = make_channel<int>(1);
    app.guide_outcome = std::move(receiver);
    return open_guide(path, [sender = std::make_shared<Sender<int>>(std::move(sender)),
                             repaint = frame.repaint_handle()](int code) {
      sender->send(code);
      // Repainting after sending lets the next frame poll the outcome without waiting for user
      // input.
      repaint();
    });
  };
  bool close_requested = false;
  bool close_pressed = false;
  host_child_window(frame, about_window_spec(), close_requested,
                    [&] { show_about_window(guide, guide_error, close_pressed, opener); });
  // Dropping the receiver on close means a failure from this opening is not shown when the window
  // is opened again.
  if (close_requested || close_pressed) {
    guide_error.clear();
    app.guide_outcome.reset();
    app.windows.about_open = false;
  }
}

}  // namespace quarvex
