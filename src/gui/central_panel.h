// The main window's central panel as the shell calls it: the search form card, the results
// header and table, then the row actions the table asked for; and the search folder picker.
#pragma once
#include <cstdint>

namespace quarvex {

struct SearchApp;
class FrameServices;

// Which tab the advanced section shows.
enum class FilterTab : std::uint8_t { FileProperties = 0, FileContent = 1 };

// Draws the search form and the results table inside the current panel.
void show_central_panel(SearchApp& app, FrameServices& frame);

// The form card's content; sets `start_requested` when the user asks to search from the form.
void show_search_form_host(bool form_enabled, SearchApp& app, bool& start_requested);

// The native folder picker; the chosen folder replaces the locations text, or with `add` is
// appended to it unless already listed. Cancelling changes nothing.
void choose_search_folder(SearchApp& app, bool add);

}  // namespace quarvex
