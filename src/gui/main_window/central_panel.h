// The main window's central panel as the frame pass calls it: the search form card, the results
// header and table, then the row actions the table asked for.
#pragma once
#include "gui/form/form_state.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

// Draws the search form and the results table inside the current panel.
void show_central_panel(SearchApp& app, FrameServices& frame);

}  // namespace quarvex
