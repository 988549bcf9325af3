/*
 * Draws the central panel: the search form card, a count line and a clipped list of result rows
 * reached through the view order. It also holds the in-result filter test and the view sort. The
 * form card only reports a start request, and the search is started here once the card has been
 * drawn. Filtering matches an already lower-cased key against the name first, then the location,
 * the kind word and the extension.
 */
#include "gui/central_panel.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/search_form.h"
#include "gui/window_theme.h"

namespace quarvex {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text after the last '.' of the last path component, unless the dot leads the name.
std::string path_extension(std::string_view full_path) {
  std::size_t slash = full_path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? full_path : full_path.substr(slash + 1);
  if (last.empty() || last == "..") return {};
  std::size_t dot = last.rfind('.');
  // For "dir/archive.tar.gz" the last '.' gives "gz". For ".bashrc" the dot sits at index 0, so no
  // extension is returned.
  if (dot == std::string_view::npos || dot == 0) return {};
  return lossy_utf8(last.substr(dot + 1));
}

}  // namespace

bool row_matches_filter(const ResultRow& row, std::string_view filter_key, bool names_only,
                        bool exact) {
  if (filter_key.empty()) return true;
  std::string name = to_lower_full(row.name);
  // Exact mode compares only the whole lower-cased name, never the location, kind or extension.
  if (exact) return name == filter_key;
  if (contains(name, filter_key)) return true;
  if (names_only) return false;
  if (contains(to_lower_full(row.location), filter_key)) return true;
  // The kind word lets a key such as "fold" match every directory and "fil" match every file.
  if (contains(row.is_dir ? "folder" : "file", filter_key)) return true;
  return contains(to_lower_full(path_extension(row.full_path)), filter_key);
}

void sort_view(std::vector<std::size_t>& view_order, bool ascending, SortColumn column,
               RowsView results, KeysView row_keys) {
  // Zero or one entries are already in order, so the sort is skipped.
  if (view_order.size() < 2) return;
  sort_row_indices(view_order, ascending, column, results, row_keys);
}

void show_central_panel(SearchApp& app, FrameServices& frame) {
  bool start_requested = false;
  show_search_form_card(app, frame, start_requested);
  if (start_requested) start_search(app, frame);
  // Keeps a 12-pixel gap between the card and the count, minus the item spacing ImGui adds above
  // and below the dummy, and never negative.
  ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, 12.0f - 2.0f * ImGui::GetStyle().ItemSpacing.y)));

  std::string count = std::to_string(app.view_order.size()) + " of " +
                      std::to_string(app.results ? app.results->size() : 0) + " items";
  ImGui::TextUnformatted(count.c_str());
  ImGui::Separator();
  // Without a results object only the count line, showing 0 items, is drawn.
  if (!app.results) return;

  ImGui::BeginChild("##quarvex-result-list", ImVec2(0, 0), false);
  // The flag is cleared once it is used, so the list jumps to the top in one frame only.
  if (app.scroll_results_to_top) {
    ImGui::SetScrollY(0.0f);
    app.scroll_results_to_top = false;
  }
  const ResultRows& rows = *app.results;
  ImGuiListClipper clipper;
  // The clipper hands out only the visible positions, so drawing cost follows the window height
  // and not the view size. Each position is mapped through the view order to its row.
  clipper.Begin(static_cast<int>(app.view_order.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ResultRow& row = rows[app.view_order[static_cast<std::size_t>(i)]];
      ImGui::TextUnformatted(row.name.c_str(), row.name.c_str() + row.name.size());
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_Text, dim_text_colour());
      ImGui::TextUnformatted(row.location.c_str(), row.location.c_str() + row.location.size());
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
}

}  // namespace quarvex
