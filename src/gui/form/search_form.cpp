/*
 * Draws the search form card with its "Search in", "Name / Pattern" and "Search for" rows, then
 * the advanced section, and turns Enter, history choices and the folder picker into edits of the
 * app's form and status line. show_search_form_card sizes a child window from the content height
 * measured in the previous frame. show_search_form_host sets the row gap and disables the form
 * while a search runs, and show_search_form draws the rows in order. Each row is a FormRow whose
 * widgets are positioned by place() before they are drawn. A search is only requested through
 * start_requested; the caller starts it.
 */
#include "gui/form/search_form.h"

#include <algorithm>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/locations.h"
#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/form/advanced_section.h"
#include "gui/form/history_buttons.h"
#include "gui/form/widgets.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "platform/dialogs.h"

namespace quarvex {

namespace {

constexpr float ROW_CAPTION_WIDTH = 112.0f;
constexpr float BROWSE_WIDTH = 88.0f;
constexpr float ADD_WIDTH = 30.0f;
constexpr float MIN_FIELD_WIDTH = 24.0f;
constexpr float FORM_ROW_GAP = 6.0f;
constexpr float CARD_MARGIN = 12.0f;
constexpr float CARD_ROUNDING = 7.0f;
// The card's height before the first frame has measured its content.
constexpr float CARD_FIRST_HEIGHT = 180.0f;

// Text made only of white space counts as empty, both for the active-filter test and for replacing
// instead of appending locations.
bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Enter in a single-line field: the field lost the keyboard focus in this frame, and this
// frame's input holds a press of Enter.
bool enter_left_last_field() {
  // Deactivation alone also happens on a click elsewhere or Tab; only the Enter press in the same
  // frame makes it an Enter.
  if (!ImGui::IsItemDeactivated()) return false;
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// Width of the text field of the first two rows: the rest of the row less the drop-down,
// "Browse..." and "+" (or "Clear", as wide as both) and their spacings.
float row_field_width(float available) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  // On a narrow row the field keeps MIN_FIELD_WIDTH, so the drop-down and buttons then run past
  // the row's right edge instead of the field vanishing.
  return std::max(available - BROWSE_WIDTH - ADD_WIDTH - HISTORY_BUTTON_WIDTH - 3.0f * s, MIN_FIELD_WIDTH);
}

void vertical_separator(FormRow& row) {
  const float height = compact_item_height();
  row.place(height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The 1-point dummy is what the row measures, so the next place() starts after the line. The
  // line sits at x + 0.5 so a 1-point stroke covers one pixel column.
  ImGui::Dummy(ImVec2(1.0f, height));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 0.5f, at.y), ImVec2(at.x + 0.5f, at.y + height),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
}

// Path text without trailing white space and semicolons.
std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = next_utf8_char(text, pos);
    if (c != U';' && !is_white_space(c)) break;
    // Drops one trailing character per pass, e.g. "/srv ; " loses ' ', ';' and ' ' and becomes
    // "/srv".
    text = text.substr(0, start);
  }
  return text;
}

}  // namespace

bool filters_active(const FormState& form) {
  const FilterOptions& f = form.filters;
  const FilterTabMarks marks = filter_tab_marks(f);
  // A depth limit only counts while subfolders are included; the property and content marks come
  // from the filter tabs' own test.
  return f.match_mode != NameMatchMode::Auto || !blank(f.exclude_files_text) || !blank(f.exclude_folders_text) ||
         (form.include_subfolders && form.limit_levels) || marks.properties || marks.content;
}

LocationsEnter locations_enter(std::string_view locations_text) {
  LocationsEnter outcome;
  auto expanded = expand_location_vars(locations_text);
  // Three outcomes: an error goes to the status line, an expanded text replaces the field, and an
  // empty result (nothing to expand) starts the search.
  if (!expanded) {
    outcome.status_text = expanded.error();
  } else if (expanded->has_value()) {
    outcome.locations_text = std::move(**expanded);
    outcome.status_text = "Search locations expanded. Ready to search.";
  } else {
    outcome.start = true;
  }
  return outcome;
}

std::optional<std::string> locations_with_folder(std::string_view locations_text, std::string_view chosen, bool add) {
  std::string quoted = shown_location(chosen);
  // Replacing, or adding to a blank field, gives just the folder as shown_location formats it.
  if (!add || blank(locations_text)) return quoted;
  if (auto listed = parse_locations(locations_text)) {
    const std::string key = location_key(chosen);
    // Duplicates are compared by location_key, not by the text as typed. If the listed text does
    // not parse, the folder is appended without this check.
    if (std::any_of(listed->begin(), listed->end(), [&](const std::string& folder) { return location_key(folder) == key; })) {
      return std::nullopt;
    }
  }
  return std::string(without_trailing_separators(locations_text)) + "; " + quoted;
}

void choose_search_folder(SearchApp& app, const FrameServices& frame, bool add) {
  FolderPickerOptions options;
  // The picker opens at the first location only when the text parses and lists at least one.
  if (auto listed = parse_locations(app.form.locations_text); listed && !listed->empty()) options.start_dir = listed->front();
  options.title = add ? "Add search folder" : "Choose search folder";
  options.owner = frame.main_native_window();
  options.dark = app.dark_theme;
  auto picked = pick_folder(options);
  if (!picked) {
    app.status_text = picked.error();
    return;
  }
  // An empty result is a cancelled picker: no change and no status.
  if (!picked->has_value()) return;
  if (auto text = locations_with_folder(app.form.locations_text, **picked, add)) {
    app.form.locations_text = std::move(*text);
    // The field shows a name that is not UTF-8 with U+FFFD; the search reads its own bytes, as
    // for a dropped folder.
    if (!add) app.form.raw_locations.clear();
    if (!is_valid_utf8(**picked)) app.form.raw_locations.push_back(**picked);
    app.view.scroll_to_top = true;
  }
}

void show_search_form_card(SearchApp& app, FrameServices& frame, bool& start_requested) {
  // The card is as tall as its content was in the previous frame; a change of height asks for
  // one more frame so that the card follows at once.
  ImGuiStorage* storage = ImGui::GetStateStorage();  // the panel's, kept across frames
  const ImGuiID height_key = ImGui::GetID("##search-form-card-height");
  // Before any measurement is stored, the card uses CARD_FIRST_HEIGHT.
  const float content_height = storage->GetFloat(height_key, CARD_FIRST_HEIGHT);

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CARD_MARGIN, CARD_MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, CARD_ROUNDING);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, form_card_fill());
  const bool visible = ImGui::BeginChild(
      "##search-form-card", ImVec2(0.0f, content_height + 2.0f * CARD_MARGIN), false,
      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (visible) {
    const float top = ImGui::GetCursorScreenPos().y;
    show_search_form_host(app, frame, !search_running(app), start_requested);
    // Height reached by the content this frame, floored so fractional differences do not ask for a
    // repaint every frame.
    const float measured = std::floor(ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - top);
    if (measured != content_height) {
      // The stored height is used in the next frame, and the repaint makes that frame come at once
      // instead of on the next input.
      storage->SetFloat(height_key, measured);
      frame.request_repaint();
    }
  }
  ImGui::EndChild();
}

void show_search_form_host(SearchApp& app, FrameServices& frame, bool enabled, bool& start_requested) {
  // Only the vertical spacing changes, to FORM_ROW_GAP; the horizontal spacing stays the style's
  // own.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, FORM_ROW_GAP));
  ImGui::BeginDisabled(!enabled);
  show_search_form(app, frame, start_requested);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
}

void show_search_form(SearchApp& app, FrameServices& frame, bool& start_requested) {
  show_locations_row(app, frame, start_requested);
  show_pattern_row(app, start_requested);
  show_scope_row(app.form);
  ImGui::Separator();
  // The section header is drawn with the state from before this frame's edits. If the grid below
  // changes it, the repaint redraws the header with the new state.
  const bool active = filters_active(app.form);
  show_advanced_section(app.form, frame, active);
  if (app.form.advanced_expanded) show_filter_grid(app.form, frame);
  if (filters_active(app.form) != active) frame.request_repaint();
}

void show_locations_row(SearchApp& app, const FrameServices& frame, bool& start_requested) {
  FormRow row;
  row_caption(row, "Search in", ROW_CAPTION_WIDTH);
  row.place(FORM_FIELD_HEIGHT);
  form_text_field("##search-in", app.form.locations_text, LOCATIONS_HINT, row_field_width(row.available()));
  item_tooltip(LOCATIONS_TOOLTIP);
  if (enter_left_last_field()) {
    LocationsEnter outcome = locations_enter(app.form.locations_text);
    // Each part of the outcome is applied only if set, so an error leaves the typed text as it
    // was.
    if (outcome.locations_text) app.form.locations_text = std::move(*outcome.locations_text);
    if (outcome.status_text) app.status_text = std::move(*outcome.status_text);
    if (outcome.start) start_requested = true;
  }
  row.place(FORM_FIELD_HEIGHT);
  show_history_dropdown("##root-history", app.history.roots_history, app.form.locations_text);
  row.place(FORM_FIELD_HEIGHT);
  if (form_button("Browse...", BROWSE_WIDTH)) choose_search_folder(app, frame, false);
  item_tooltip("Replace search locations with a folder");
  row.place(FORM_FIELD_HEIGHT);
  if (form_button("+", ADD_WIDTH)) choose_search_folder(app, frame, true);
  item_tooltip("Add another search location");
}

void show_pattern_row(SearchApp& app, bool& start_requested) {
  FormRow row;
  row_caption(row, "Name / Pattern", ROW_CAPTION_WIDTH);
  row.place(FORM_FIELD_HEIGHT);
  form_text_field("##name-pattern", app.form.name_pattern, NAME_PATTERN_HINT, row_field_width(row.available()));
  // Enter here starts a search at once; only the locations field expands variables first.
  if (enter_left_last_field()) start_requested = true;
  row.place(FORM_FIELD_HEIGHT);
  show_history_dropdown("##pattern-history", app.history.pattern_history, app.form.name_pattern);
  row.place(FORM_FIELD_HEIGHT);
  // "Clear" is as wide as "Browse..." and "+" with the spacing between them, so its right edge
  // lines up with the row above.
  if (form_button("Clear", BROWSE_WIDTH + ADD_WIDTH + ImGui::GetStyle().ItemSpacing.x)) app.form.name_pattern.clear();
}

void show_scope_row(FormState& form) {
  FormRow row;
  row_caption(row, "Search for", ROW_CAPTION_WIDTH);
  const std::pair<ObjectType, const char*> scopes[] = {{ObjectType::FilesAndFolders, "Files & Folders"},
                                                       {ObjectType::FilesOnly, "Files only"},
                                                       {ObjectType::FoldersOnly, "Folders only"}};
  for (const auto& [value, label] : scopes) {
    row.place(compact_item_height());
    // Clicking the scope already chosen stores the same value again, so one of the three is always
    // selected.
    if (selectable_button(label, form.object_type == value, compact_item_height())) form.object_type = value;
  }
  // Separates the scope choices from the two check boxes.
  vertical_separator(row);
  row.place(compact_item_height());
  ImGui::Checkbox("Include subfolders", &form.include_subfolders);
  row.place(compact_item_height());
  ImGui::Checkbox("Case sensitive", &form.case_sensitive);
}

}  // namespace quarvex
