// The system clipboard through GTK (serves texts far above 16 MiB while GTK events are pumped).
// Needs start_desktop_toolkit() first.
#pragma once
#include <string_view>

namespace quarvex {

// Replaces the clipboard's content with this UTF-8 text; false when the clipboard is unavailable.
// The text is copied before the call returns.
bool set_clipboard_text(std::string_view text);

}  // namespace quarvex
