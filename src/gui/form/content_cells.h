// Cells of the File Content tab: the content switch with the Text / RegEx / HEX choice, the
// pattern (a text field, or the HEX edit), and either the HEX notes or the encoding, binary, case
// and whole-word switches. They only edit; a search start compiles the pattern.
#pragma once
#include <string>

#include "engine/search_options.h"

namespace quarvex {

class FrameServices;

// "PCRE2 regular expression, evaluated per line. ...": the RegEx field's tooltip.
std::string regex_pattern_tooltip();
// Sets the mode; crossing the HEX line exchanges the pattern with the stashed one.
void set_content_mode(ContentOptions& content, ContentMode mode);
// The pattern cell's caption for the mode: "Text", "Pattern" or "HEX".
const char* content_pattern_caption(ContentMode mode);
// The encoding's label; values past UTF-16 BE show "Windows-1252".
const char* encoding_label(TextEncoding encoding);

void show_content_toggle_cell(ContentOptions& content);
void show_content_mode_choice(ContentOptions& content);
void show_content_pattern_cell(ContentOptions& content, FrameServices& frame);
void show_content_pattern_edit(ContentOptions& content, FrameServices& frame);
void show_hex_format_cell();
void show_hex_options_cell();
void show_encoding_cell(ContentOptions& content);
void show_encoding_row(ContentOptions& content);
void show_content_options_cell(ContentOptions& content);
void show_content_option_checks(ContentOptions& content);

}  // namespace quarvex
