// The main window's central panel as the shell calls it: the search form card, the results
// header and table, then the row actions the table asked for.
#pragma once
#include <cstdint>

namespace quarvex {

struct SearchApp;
class FrameServices;

// Which tab the advanced section shows.
enum class FilterTab : std::uint8_t { FileProperties = 0, FileContent = 1 };

// Draws the search form and the results table inside the current panel.
void show_central_panel(SearchApp& app, FrameServices& frame);

}  // namespace quarvex
