/*
 * Draws the bottom status row with Dear ImGui: a spinner while a search or export runs, the first
 * line of the status message shortened to the space left over, and the counters pinned to the
 * row's right edge. The counters string is formatted and measured first, because its width decides
 * how much room the message gets. The whole multi-line message is shown as a tooltip over the
 * shortened line. The file also provides the small dim hint label.
 */
#include "gui/main_window/status_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/frame/fonts.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

constexpr float HINT_FONT_SIZE = 12.0f;

// An arc turning once a second, as high as an interactive widget.
void busy_spinner() {
  float size = ImGui::GetFrameHeight();
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // The square is reserved as a layout item, so the next item on the row starts after the spinner.
  ImGui::Dummy(ImVec2(size, size));
  // The radius is two pixels less than half the square, so the stroke stays inside it.
  float radius = size * 0.5f - 2.0f;
  ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  // The fraction of the current second becomes an angle, so the arc's start goes round once a
  // second. The arc itself spans three quarters of a circle.
  float start = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2.0 * M_PI);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + static_cast<float>(M_PI) * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, std::max(2.0f, size / 10.0f));
}

// Passing an end pointer lets a string_view that is not null-terminated be drawn.
void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

// The counters line as one dim label `width` wide, laid out from the right: it ends at the row's
// right edge.
void show_counters_at_right(const std::string& counters, float width) {
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // For example, a cursor at 300 with 500 available gives a right edge of 800, so a label 250 wide
  // starts at 550. When the message already reaches past that point, the label starts at the
  // cursor instead.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, dim_text_colour());
  label(counters);
  ImGui::PopStyleColor();
}

}  // namespace

std::string_view first_status_line(std::string_view status_text) {
  std::size_t lf = status_text.find('\n');
  if (lf == std::string_view::npos) return status_text;
  std::string_view line = status_text.substr(0, lf);
  // For example, "a\r\nb" gives "a". Text with no line feed is returned whole.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string format_status_counters(const Elapsed& elapsed, std::uint64_t scanned,
                                   std::uint64_t errors, std::uint64_t skipped_links) {
  char seconds[64];
  // For example, 1.5 seconds gives "1.50s". Skipped links come before errors in the text, although
  // the parameters list errors first.
  std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.as_seconds());
  return std::string(seconds) + "s  |  " + std::to_string(scanned) + " scanned  |  " +
         std::to_string(skipped_links) + " skipped links  |  " + std::to_string(errors) + " errors";
}

void show_bottom_panel(const SearchApp& app) {
  show_status_bar(export_running(app), search_running(app), app.progress, app.status_text);
}

void show_status_bar(bool export_running, bool search_running, const SearchProgress& progress,
                     const std::string& status_text) {
  ImGui::AlignTextToFramePadding();
  if (export_running || search_running) {
    busy_spinner();
    ImGui::SameLine();
  }
  // Aligning again after the spinner keeps the message's text on the same vertical offset as
  // frame-height widgets.
  ImGui::AlignTextToFramePadding();
  // A long message is cut to leave the counters their place; the tooltip shows it whole.
  const std::string counters = format_status_counters(progress.elapsed, progress.counters.scanned,
                                                      progress.counters.errors, progress.counters.skipped_links);
  const float counters_width = ImGui::CalcTextSize(counters.c_str(), counters.c_str() + counters.size()).x;
  // For example, 800 available, counters 250 wide and an item spacing of 8 leave 518 for the
  // message. A negative room is clamped to 0.
  const float room = ImGui::GetContentRegionAvail().x - counters_width - ImGui::GetStyle().ItemSpacing.x * 4.0f;
  laid_out_label(
      fit_text(first_status_line(status_text), style_of(ImGui::GetFont(), ImGui::GetFontSize()), std::max(room, 0.0f)).shown);
  // This refers to the shortened message label, the last item submitted.
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    // Each line is shown on its own with any carriage return before its line feed dropped. A
    // trailing line feed ends the loop rather than adding an empty line.
    for (std::string_view rest = status_text; !rest.empty();) {
      const std::string_view line = first_status_line(rest);
      laid_out_label(line);
      const std::size_t lf = rest.find('\n');
      rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    }
    ImGui::EndTooltip();
  }
  ImGui::SameLine();
  show_counters_at_right(counters, counters_width);
}

bool hint_label(std::string_view text) {
  ImGui::PushFont(baked_regular_font(HINT_FONT_SIZE));
  ImGui::PushStyleColor(ImGuiCol_Text, dim_text_colour());
  label(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // This is asked after the pops and refers to the last item, which is the label.
  return ImGui::IsItemHovered();
}

}  // namespace quarvex
