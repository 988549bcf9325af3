/*
 * Draws the File Content tab's cells and keeps their ContentOptions consistent. The toggle cell
 * holds the on/off switch and the Text / RegEx / HEX buttons. The pattern, encoding and options
 * cells put their editable parts in row_group, which disables them while content search is off.
 * Mode changes go only through set_content_mode. It swaps the live pattern with the stashed one
 * whenever HEX is entered or left, so a byte string and a text pattern each survive a switch to
 * the other. The pattern cell then draws either the hex edit or a plain text field for the mode,
 * and the options cells grey out what the mode ignores.
 */
#include "gui/form/content_cells.h"

#include <array>
#include <utility>

#include <imgui.h>

#include "engine/content_query.h"
#include "gui/form/hex_pattern_edit.h"
#include "gui/form/property_cells.h"
#include "gui/form/widgets.h"

namespace quarvex {

namespace {

// encoding_label indexes this array by the TextEncoding value, so the entries must stay in the
// enum's numeric order; show_choice_list also lists them in this order.
constexpr std::array<Choice<TextEncoding>, 5> ENCODINGS = {{{TextEncoding::Auto, "Auto"},
                                                            {TextEncoding::Utf8, "UTF-8"},
                                                            {TextEncoding::Utf16Le, "UTF-16 LE"},
                                                            {TextEncoding::Utf16Be, "UTF-16 BE"},
                                                            {TextEncoding::Windows1252, "Windows-1252"}}};

struct ModeButton {
  ContentMode value;
  const char* label;
  const char* tooltip;
};
// Text has no tooltip, and show_content_mode_choice skips the tooltip call for a null one.
constexpr std::array<ModeButton, 3> MODE_BUTTONS = {{
    {ContentMode::Text, "Text", nullptr},
    {ContentMode::Regex, "RegEx", "Regular expression, one decoded line at a time. No matches across line endings."},
    {ContentMode::Hex, "HEX", "Search raw bytes without decoding. Use ?? or ** for any single byte."},
}};

constexpr float ENCODING_COMBO_WIDTH = 112.0f;

// The caption of a content cell in its 62 x 30 slot, outside any disabled region.
void cell_caption(FormRow& row, const char* caption) { row_caption(row, caption, RIGHT_CAPTION_WIDTH); }

}  // namespace

std::string regex_pattern_tooltip() {
  return std::string(CONTENT_REGEX_DIALECT) +
         " regular expression, evaluated per line. Use \\b for word boundaries, ^ and $ for line anchors. Lines "
         "over 8 MiB count as errors.";
}

// Example: in Text with pattern "foo" and stash "4D 5A", choosing HEX leaves pattern "4D 5A" and
// stash "foo". Choosing RegEx from Text swaps nothing and keeps "foo". A call with the current
// mode changes nothing, which matters because show_content_mode_choice calls this every frame.
void set_content_mode(ContentOptions& content, ContentMode mode) {
  const bool was_hex = content.mode == ContentMode::Hex;
  const bool is_hex = mode == ContentMode::Hex;
  if (was_hex != is_hex) std::swap(content.pattern, content.stashed_pattern);
  content.mode = mode;
}

const char* content_pattern_caption(ContentMode mode) {
  switch (mode) {
    case ContentMode::Text: return "Text";
    case ContentMode::Regex: return "Pattern";
    case ContentMode::Hex: return "HEX";
  }
  // Reached only for a value outside the three modes.
  return "Text";
}

const char* encoding_label(TextEncoding encoding) {
  const auto index = static_cast<std::size_t>(encoding);
  // Any value at or past the array's end falls back to the last label.
  return index < ENCODINGS.size() ? ENCODINGS[index].label : ENCODINGS.back().label;
}

void show_content_toggle_cell(ContentOptions& content) {
  FormRow row;
  cell_caption(row, "Content");
  row.place(compact_item_height());
  ImGui::Checkbox("Search file contents", &content.enabled);
  item_tooltip("Only files can match content. Name, exclusion and property filters still apply.");
  // While content search is off the mode buttons are disabled, but the chosen mode is kept.
  row_group(row, !content.enabled, [&] { show_content_mode_choice(content); });
}

void show_content_mode_choice(ContentOptions& content) {
  FormRow row;
  // Clicks change a local copy, so buttons drawn after the click already show the new choice. The
  // single set_content_mode call after the loop makes at most one swap per frame.
  ContentMode mode = content.mode;
  for (const ModeButton& button : MODE_BUTTONS) {
    row.place(compact_item_height());
    if (selectable_button(button.label, mode == button.value, compact_item_height())) mode = button.value;
    if (button.tooltip != nullptr) item_tooltip(button.tooltip);
  }
  set_content_mode(content, mode);
}

void show_content_pattern_cell(ContentOptions& content, FrameServices& frame) {
  FormRow row;
  cell_caption(row, content_pattern_caption(content.mode));
  // The caption follows the mode even while the edit itself is disabled.
  row_group(row, !content.enabled, [&] { show_content_pattern_edit(content, frame); });
}

void show_content_pattern_edit(ContentOptions& content, FrameServices& frame) {
  const float w = ImGui::GetContentRegionAvail().x;
  switch (content.mode) {
    case ContentMode::Hex:
      hex_pattern_edit(content.pattern, w, frame);
      item_tooltip(
          "Type hexadecimal digits; spaces and uppercase are automatic. ?? or ** matches one arbitrary byte "
          "(displayed as ?\?). No 0x prefixes or single-nibble wildcards.");
      break;
    case ContentMode::Text:
      form_text_field("##content-pattern", content.pattern, "Text to find...", w);
      item_tooltip("Literal text, including spaces. No wildcard or regular expression syntax.");
      break;
    case ContentMode::Regex:
      form_text_field("##content-pattern", content.pattern, "ProductCode\\s*=", w);
      static const std::string regex_tooltip = regex_pattern_tooltip();  // built once, not every frame
      item_tooltip(regex_tooltip);
      break;
  }
}

void show_hex_format_cell() {
  FormRow row;
  cell_caption(row, "Format");
  row_label(row, "00-FF  /  ?? or ** = any byte");
  item_tooltip("Examples: 4D 5A, 504B0304, 50 4B ?? 04");
}

void show_hex_options_cell() {
  FormRow row;
  cell_caption(row, "Options");
  row_label(row, "Raw bytes; all file types");
  item_tooltip(
      "Text encoding, case sensitivity, whole words and Skip binary files do not apply to HEX. Searches the main "
      "data stream only.");
}

void show_encoding_cell(ContentOptions& content) {
  FormRow row;
  cell_caption(row, "Encoding");
  row_group(row, !content.enabled, [&] { show_encoding_row(content); });
}

void show_encoding_row(ContentOptions& content) {
  FormRow row;
  row.place(FORM_FIELD_HEIGHT);
  if (begin_form_combo("##content-encoding", encoding_label(content.encoding), ENCODING_COMBO_WIDTH)) {
    show_choice_list(ENCODINGS, content.encoding);
    ImGui::EndCombo();
  }
  row.place(compact_item_height());
  ImGui::Checkbox("Skip binary files", &content.skip_binary);
  item_tooltip("Heuristic based on the first 8 KiB of decoded content; not a guaranteed file type detector.");
}

void show_content_options_cell(ContentOptions& content) {
  FormRow row;
  cell_caption(row, "Options");
  row_group(row, !content.enabled, [&] { show_content_option_checks(content); }, compact_item_height());
}

void show_content_option_checks(ContentOptions& content) {
  FormRow row(compact_item_height());
  row.place(compact_item_height());
  ImGui::Checkbox("Case sensitive", &content.case_sensitive);
  row.place(compact_item_height());
  // Whole words applies to Text only, since RegEx uses \b instead. The box is disabled in the
  // other modes, but its value is kept for a later switch back.
  ImGui::BeginDisabled(content.mode != ContentMode::Text);
  ImGui::Checkbox("Whole words", &content.whole_words);
  ImGui::EndDisabled();
  item_tooltip("Text mode only. In RegEx use \\b for word boundaries.");
}

}  // namespace quarvex
