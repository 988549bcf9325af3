/*
 * Draws the name and property cells of the search form: the match-mode buttons, the two exclusion
 * lists, search depth, file size, date and the alternate-data-stream switch. Each cell builds a
 * FormRow, sets its caption and places its items in turn. Dependent inputs sit in row_group or
 * ImGui disabled blocks, so they grey out while Any size, Any date, no subfolders or no level
 * limit makes them unused, yet they keep their values. Dropdowns go through choice_dropdown over
 * fixed Choice tables, and the width helpers size edits from the room a row has left. Text typed
 * into the level-limit drag field is parsed by edit_whole_number instead of by ImGui.
 */
#include "gui/form/property_cells.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/form/widgets.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

// label_of finds values by comparison, so the order of these tables only sets the order of the
// combo lists.
constexpr std::array<Choice<SizeMode>, 5> SIZE_MODES = {{{SizeMode::Any, "Any size"},
                                                         {SizeMode::AtLeast, "At least"},
                                                         {SizeMode::AtMost, "At most"},
                                                         {SizeMode::Between, "Between"},
                                                         {SizeMode::Exactly, "Exactly"}}};
constexpr std::array<Choice<SizeUnit>, 5> SIZE_UNITS = {{{SizeUnit::Bytes, "Bytes"},
                                                         {SizeUnit::KB, "KB"},
                                                         {SizeUnit::MB, "MB"},
                                                         {SizeUnit::GB, "GB"},
                                                         {SizeUnit::TB, "TB"}}};
constexpr std::array<Choice<DateField>, 4> DATE_FIELDS = {{{DateField::Any, "Any date"},
                                                           {DateField::Created, "Created"},
                                                           {DateField::Modified, "Modified"},
                                                           {DateField::Accessed, "Accessed"}}};
constexpr std::array<Choice<DateMode>, 4> DATE_MODES = {{{DateMode::WithinLast, "Within last"},
                                                         {DateMode::Before, "Before"},
                                                         {DateMode::OnOrAfter, "On or after"},
                                                         {DateMode::Between, "Between"}}};

struct MatchModeButton {
  NameMatchMode value;
  const char* label;
  const char* tooltip;
};
// Every entry has a tooltip, so show_match_mode_cell shows each one without a null check.
constexpr std::array<MatchModeButton, 5> MATCH_MODES = {{
    {NameMatchMode::Auto, "Auto", "Plain terms match substrings; * and ? are wildcards."},
    {NameMatchMode::Contains, "Contains", "Literal substring, including * and ?."},
    {NameMatchMode::Exact, "Exact", "Complete file or folder name, including extension."},
    {NameMatchMode::Wildcard, "Wildcard", "Match the whole name using * and ?."},
    {NameMatchMode::Regex, "RegEx",
     "Regular expression (a pattern language); use | for alternatives, e.g. ^setup.*\\.exe$."},
}};

constexpr float LEVEL_DRAG_WIDTH = 56.0f;
constexpr float SIZE_UNIT_WIDTH = 52.0f;
constexpr float WITHIN_DAYS_WIDTH = 70.0f;
constexpr float ADS_GAP = 8.0f;

// The text as a whole number clamped into [min, max]: blanks around it, a sign and digits,
// nothing else.
std::optional<std::int64_t> whole_number_in(std::string_view text, std::int64_t min, std::int64_t max) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Examples with the range 0 to 10: " -3 " gives 0 and "+7" gives 7, while "1e3", "-" and "" give
  // nothing.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars accepts a leading minus but not a plus, so the plus is dropped before parsing.
  if (text.front() == '+') text = digits;
  std::int64_t number = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc{}) {
    number = text.front() == '-' ? min : max;  // more digits than any limit
  }
  return std::clamp(number, min, max);
}

// The drag field's text edit (after a click or Ctrl+click), read here: the toolkit would drop
// the characters it cannot use and read what is left ("1e3" as 13, "0x10" as 10). Text that is
// not a whole number gives the value the field had when the edit began. True when it changed.
bool edit_whole_number(ImGuiID id, const char* label, std::int64_t& value, std::int64_t min, std::int64_t max) {
  // The item takes the drag field's place, with the current item width and frame height at the
  // cursor, so the row layout stays the same while typing.
  const ImVec2 at = ImGui::GetCurrentWindow()->DC.CursorPos;
  const ImRect frame(at, ImVec2(at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()));
  ImGui::ItemSize(frame, ImGui::GetStyle().FramePadding.y);
  // A clipped item reports no edit.
  if (!ImGui::ItemAdd(frame, id, &frame, ImGuiItemFlags_Inputable)) return false;
  char text[32];
  // The buffer starts with the current value; 32 bytes hold any 64-bit value in decimal with its
  // sign.
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_AutoSelectAll | static_cast<int>(ImGuiInputTextFlags_NoMarkEdited);
  // When TempInputText reports no change, the value stays as it is.
  if (!ImGui::TempInputText(frame, id, label, text, sizeof text, flags)) return false;
  std::optional<std::int64_t> typed = whole_number_in(text, min, max);
  const ImVector<char>& initial = ImGui::GetCurrentContext()->InputTextState.InitialTextA;
  // Text that is not a number, such as "5x", gives back the value the field held when editing
  // began instead of leaving the last valid entry.
  if (!typed && !initial.empty()) typed = whole_number_in(std::string_view(initial.Data), min, max);
  if (!typed || *typed == value) return false;
  value = *typed;
  // Marked edited only on a real change; the NoMarkEdited flag above keeps TempInputText from
  // marking it.
  ImGui::MarkItemEdited(id);
  return true;
}

template <typename T, std::size_t N>
const char* label_of(const std::array<Choice<T>, N>& entries, T value) {
  for (const Choice<T>& entry : entries) {
    if (entry.value == value) return entry.label;
  }
  // A value that is not in the table shows the first label.
  return entries.front().label;
}

template <typename T, std::size_t N>
void choice_dropdown(FormRow& row, const char* id, float width, const std::array<Choice<T>, N>& entries,
                     T& current) {
  row.place(FORM_FIELD_HEIGHT);
  const char* label = label_of(entries, current);
  // fitted_combo_width derives the combo's width from the base width and the current label.
  if (begin_form_combo(id, label, fitted_combo_width(width, label))) {
    show_choice_list(entries, current);
    ImGui::EndCombo();
  }
}

void text_edit(FormRow& row, const char* id, std::string& text, const char* hint, float w, const char* tooltip) {
  row.place(FORM_FIELD_HEIGHT);
  form_text_field(id, text, hint, w);
  if (tooltip != nullptr) item_tooltip(tooltip);
}

}  // namespace

std::string_view depth_note(bool limit_levels) { return limit_levels ? "0 = direct only" : "Unlimited"; }

float size_edit_width(SizeMode mode, float available, float s) {
  // For Between, two edits share what is left after 68 points and three spacings: with available
  // 300 and spacing 8, each is (300 - 68 - 24) / 2 = 104. Otherwise one edit takes 300 - 62 - 8 =
  // 230. Neither goes below 36.
  if (mode == SizeMode::Between) return std::max(36.0f, (available - 68.0f - 3.0f * s) / 2.0f);
  return std::max(36.0f, available - 62.0f - s);
}

float date_edit_width(DateMode mode, float available, float s) {
  // Within last keeps a fixed 70-point days field. Before and On or after take what is left after
  // 170 points, but at least 120. Between splits what is left after 190 points and two spacings:
  // with available 400 and spacing 8, each is (400 - 190 - 16) / 2 = 97.
  switch (mode) {
    case DateMode::WithinLast: return WITHIN_DAYS_WIDTH;
    case DateMode::Before:
    case DateMode::OnOrAfter: return std::max(120.0f, available - 170.0f);
    case DateMode::Between: return std::max(40.0f, (available - 170.0f - 20.0f - 2.0f * s) / 2.0f);
  }
  // Reached only for a value outside the four modes.
  return WITHIN_DAYS_WIDTH;
}

std::string_view ads_label(float available) {
  // Below 190 points the checkbox uses the short label.
  return available < 190.0f ? "ADS" : "Alternate data streams only (ADS)";
}

void show_match_mode_cell(NameMatchMode& match_mode) {
  FormRow row;
  row_caption(row, "Match mode", LEFT_CAPTION_WIDTH);
  for (const MatchModeButton& button : MATCH_MODES) {
    row.place(compact_item_height());
    if (selectable_button(button.label, match_mode == button.value, compact_item_height())) {
      match_mode = button.value;
    }
    item_tooltip(button.tooltip);
  }
}

namespace {

// One exclusion list: its caption, then the field over the rest of the cell.
void show_exclusion_cell(const char* caption, const char* id, std::string& text, const char* hint,
                         const char* tooltip) {
  FormRow row;
  row_caption(row, caption, LEFT_CAPTION_WIDTH);
  row.place(FORM_FIELD_HEIGHT);
  text_edit(row, id, text, hint, row.available(), tooltip);
}

}  // namespace

void show_exclude_files_cell(std::string& text) {
  show_exclusion_cell("Exclude files", "##exclude-files", text, "*.tmp; *.bak",
                      "Plain terms match any part of the filename; * and ? are wildcards. Separate alternatives "
                      "with semicolons.");
}

void show_exclude_folders_cell(std::string& text) {
  show_exclusion_cell("Exclude folders", "##exclude-folders", text, ".git; target; node_modules",
                      "Plain terms match any part of the folder name; * and ? are wildcards. Separate alternatives "
                      "with semicolons. Excluded subtrees are skipped. Explicit search roots are still searched.");
}

void show_search_depth_cell(bool include_subfolders, bool& limit_levels, std::uint64_t& level_limit_value) {
  FormRow row;
  row_caption(row, "Search depth", LEFT_CAPTION_WIDTH);
  row.place(FORM_FIELD_HEIGHT);
  // The group makes the nested row count as one item within this row.
  ImGui::BeginGroup();
  show_limit_levels_row(include_subfolders, limit_levels, level_limit_value);
  ImGui::EndGroup();
}

void show_limit_levels_row(bool include_subfolders, bool& limit_levels, std::uint64_t& level_limit_value) {
  FormRow row;
  // Without subfolders, the checkbox, the drag field and the note are all disabled, and the stored
  // values stay.
  ImGui::BeginDisabled(!include_subfolders);
  row.place(compact_item_height());
  ImGui::Checkbox("Limit levels", &limit_levels);
  item_tooltip("Limit additional subfolder levels; 0 = direct children only.");

  // The drag field is also disabled on its own while levels are not limited.
  ImGui::BeginDisabled(!limit_levels);
  row.place(FORM_FIELD_HEIGHT);
  push_form_frame_height();
  ImGui::SetNextItemWidth(LEVEL_DRAG_WIDTH);
  // Edited as a signed number: typed as unsigned, "-3" would wrap round and clamp to the maximum.
  const std::int64_t min = 0, max = static_cast<std::int64_t>(LEVEL_LIMIT_MAX);
  // Capping at LEVEL_LIMIT_MAX before the signed cast keeps a larger stored value out of that
  // cast.
  std::int64_t edited = static_cast<std::int64_t>(std::min(level_limit_value, LEVEL_LIMIT_MAX));
  const char* label = "##level-limit";
  // Once the drag field has turned into a text edit, it is handed to edit_whole_number with the
  // same id, so the typed text is parsed there.
  const bool typed_into = ImGui::TempInputIsActive(ImGui::GetID(label));
  if (typed_into ? edit_whole_number(ImGui::GetID(label), label, edited, min, max)
                 : ImGui::DragScalar(label, ImGuiDataType_S64, &edited, 0.25f, &min, &max, "%lld",
                                     ImGuiSliderFlags_AlwaysClamp)) {
    // Clamped again so that the cast back to unsigned never sees a negative value.
    level_limit_value = static_cast<std::uint64_t>(std::clamp(edited, min, max));
  }
  pop_form_frame_height();
  ImGui::EndDisabled();

  // The note sits only inside the outer disabled block, so it stays readable when only the level
  // limit is off.
  row_label_coloured(row, depth_note(limit_levels), dim_text_colour());
  ImGui::EndDisabled();
}

void show_size_cell(PropertyOptions& properties) {
  FormRow row;
  row_caption(row, "File size", RIGHT_CAPTION_WIDTH);
  choice_dropdown(row, "##size-mode", 78.0f, SIZE_MODES, properties.size_mode);
  // The size edits and the unit are disabled under Any size.
  row_group(row, properties.size_mode == SizeMode::Any, [&] { show_size_inputs(properties); });
}

void show_size_inputs(PropertyOptions& properties) {
  FormRow row;
  row.place(FORM_FIELD_HEIGHT);
  // A unit label wider than its 52 points takes its extra room from the edits.
  const float unit_extra = fitted_combo_width(SIZE_UNIT_WIDTH, label_of(SIZE_UNITS, properties.size_unit)) - SIZE_UNIT_WIDTH;
  // For example, a unit combo fitted to 60 points takes 8 points from the edits' share of the row.
  const float w = size_edit_width(properties.size_mode, row.available() - unit_extra, ImGui::GetStyle().ItemSpacing.x);
  text_edit(row, "##size-text", properties.size_text, "100", w,
            "Non-negative decimal number, e.g. 1.5. File size filters match files only.");
  // Only Between has a second edit, which holds the inclusive maximum.
  if (properties.size_mode == SizeMode::Between) {
    text_edit(row, "##size-max-text", properties.size_max_text, "500", w, "Inclusive maximum size");
  }
  choice_dropdown(row, "##size-unit", SIZE_UNIT_WIDTH, SIZE_UNITS, properties.size_unit);
}

void show_date_cell(PropertyOptions& properties) {
  FormRow row;
  row_caption(row, "Date", RIGHT_CAPTION_WIDTH);
  choice_dropdown(row, "##date-field", 95.0f, DATE_FIELDS, properties.date_field);
  // The date mode is disabled while the field is Any date.
  row_group(row, properties.date_field == DateField::Any, [&] { show_date_mode_choice(properties.date_mode); });
}

void show_date_mode_choice(DateMode& date_mode) {
  FormRow row;
  choice_dropdown(row, "##date-mode", 124.0f, DATE_MODES, date_mode);
}

void show_when_cell(PropertyOptions& properties) {
  FormRow row;
  row_caption(row, "When", RIGHT_CAPTION_WIDTH);
  // The date inputs follow the same Any date rule as the mode, while the ADS checkbox after them
  // stays enabled.
  row_group(row, properties.date_field == DateField::Any, [&] { show_date_inputs(properties); });

  // The gap comes on top of the item spacing.
  row.place(compact_item_height());
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + ADS_GAP, ImGui::GetCursorScreenPos().y));
  // Checkbox needs a C string, so the view is copied into a std::string; the width left after the
  // gap decides which label is used.
  const std::string label(ads_label(row.available() - ADS_GAP));
  ImGui::Checkbox(label.c_str(), &properties.ads_only);
  item_tooltip(
      "Find files with at least one named data stream, including Zone.Identifier and empty named streams. The "
      "normal unnamed data stream does not count. Files only. Extra filesystem queries may slow down searches.");
}

void show_date_inputs(PropertyOptions& properties) {
  FormRow row;
  row.place(FORM_FIELD_HEIGHT);
  const float s = ImGui::GetStyle().ItemSpacing.x;
  // Every edit of the chosen mode uses the width from date_edit_width.
  const float w = date_edit_width(properties.date_mode, row.available(), s);
  switch (properties.date_mode) {
    case DateMode::WithinLast:
      // Within last edits its own text, within_days_text, kept apart from the date texts.
      text_edit(row, "##within-days", properties.within_days_text, "7", w, nullptr);
      row_label(row, "days");
      item_tooltip(
          "Rolling periods of 24 hours before the start of the search. Windows may not update last access on "
          "every access.");
      break;
    case DateMode::Before:
    case DateMode::OnOrAfter:
      text_edit(row, "##date-text", properties.date_text, "YYYY-MM-DD HH:MM", w,
                "Local date or date/time: YYYY-MM-DD or YYYY-MM-DD HH:MM.");
      break;
    case DateMode::Between:
      // Between reuses the ##date-text id and date_text of Before and On or after, so its start
      // edit and the single date edit are the same field.
      text_edit(row, "##date-text", properties.date_text, "YYYY-MM-DD", w,
                "Start (inclusive). Local date or YYYY-MM-DD HH:MM.");
      row_label(row, "to");
      text_edit(row, "##date-end-text", properties.date_end_text, "YYYY-MM-DD", w,
                "End (inclusive day or minute). Local date or YYYY-MM-DD HH:MM.");
      break;
  }
}

}  // namespace quarvex
