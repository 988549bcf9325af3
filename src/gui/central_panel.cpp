#include "gui/central_panel.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "engine/locations.h"
#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/results_table.h"
#include "gui/row_actions.h"
#include "gui/window_theme.h"
#include "platform/dialogs.h"

namespace quarvex {

namespace {

constexpr float FORM_CARD_MARGIN = 12.0f;
constexpr float FORM_CARD_ROUNDING = 7.0f;

// Moves the layout cursor to `gap` below the last item, whatever the item spacing.
void below_last_item(float gap) {
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetItemRectMax().y + gap));
}

// The search form's card: the panel fill behind the form, with its inner margin all round.
void show_form_card(bool form_enabled, SearchApp& app, bool& start_requested) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + FORM_CARD_MARGIN, origin.y + FORM_CARD_MARGIN));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2 * FORM_CARD_MARGIN);
  show_search_form_host(form_enabled, app, start_requested);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + FORM_CARD_MARGIN;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(origin, ImVec2(origin.x + width, bottom),
                      ImGui::ColorConvertFloat4ToU32(by_theme(0x252A32, 0xE7ECF2)), FORM_CARD_ROUNDING);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, bottom - origin.y));
}

}  // namespace

void choose_search_folder(SearchApp& app, bool add) {
  std::string start;
  auto listed = parse_locations(app.locations_text);
  if (listed && !listed->empty()) start = listed->front();
  auto chosen = pick_folder(start, "");
  if (!chosen) return;
  std::string quoted = quote_location(*chosen);
  if (add && !trim_white_space(app.locations_text).empty()) {
    if (listed && std::any_of(listed->begin(), listed->end(), [&](const std::string& folder) {
          return compare_paths(folder, *chosen) == 0;
        })) {
      return;
    }
    std::string_view text = app.locations_text;
    while (!text.empty()) {
      std::size_t pos = text.size() - 1;
      while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
      std::size_t at = pos;
      char32_t c = next_utf8_char(text, at);
      if (c != U';' && !is_white_space(c)) break;
      text = text.substr(0, pos);
    }
    app.locations_text = std::string(text) + "; " + quoted;
  } else {
    app.locations_text = quoted;
  }
  app.scroll_results_to_top = true;
}

void show_search_form_host(bool form_enabled, SearchApp& app, bool& start_requested) {
  // Until the search form is built here, the card shows where the next search looks.
  (void)form_enabled;
  (void)start_requested;
  ImGui::PushStyleColor(ImGuiCol_Text, dim_text_colour());
  ImGui::TextUnformatted("Search in");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::TextUnformatted(app.locations_text.c_str(), app.locations_text.c_str() + app.locations_text.size());
}

void show_central_panel(SearchApp& app, FrameServices& frame) {
  const bool form_enabled = !app.search_task;
  bool start_requested = false;
  show_form_card(form_enabled, app, start_requested);
  // Started before anything below is drawn, so this frame already shows the new search.
  if (start_requested) start_search(app, frame);

  below_last_item(12.0f);
  show_results_header(app, frame);
  below_last_item(4.0f);

  RowRequests requests;
  show_results_table(app, frame, requests);

  poll_explorer_outcome(app);
  if (requests.explorer) open_in_explorer(app, *requests.explorer, frame);
  run_preview_step(app, frame, requests.preview);
}

}  // namespace quarvex
