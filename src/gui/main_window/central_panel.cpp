#include "gui/main_window/central_panel.h"

#include <imgui.h>

#include "gui/app.h"
#include "gui/form/search_form.h"
#include "gui/results/row_actions.h"
#include "gui/results/table.h"

namespace quarvex {

namespace {

// Moves the layout cursor to `gap` below the last item, whatever the item spacing.
void below_last_item(float gap) {
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetItemRectMax().y + gap));
}

}  // namespace

void show_central_panel(SearchApp& app, FrameServices& frame) {
  bool start_requested = false;
  show_search_form_card(app, frame, start_requested);
  // Started before anything below is drawn, so this frame already shows the new search.
  if (start_requested) start_search(app, frame);

  below_last_item(12.0f);
  show_results_header(app, frame);
  below_last_item(4.0f);

  RowRequests requests;
  show_results_table(app, frame, requests);

  poll_explorer_outcome(app, frame);
  if (requests.explorer) open_in_explorer(app, *requests.explorer, frame);
  run_preview_step(app, frame, requests.preview);
}

}  // namespace quarvex
