#include "gui/form/history_buttons.h"

#include <algorithm>

#include <imgui.h>

#include "gui/form/widgets.h"

namespace quarvex {

namespace {

constexpr float LIST_MIN_WIDTH = 280.0f;
constexpr float LIST_MAX_WIDTH = 520.0f;
constexpr float LIST_MAX_HEIGHT = 300.0f;

}  // namespace

void show_history_dropdown(const char* id, const std::vector<std::string>& entries, std::string& target) {
  ImGui::BeginDisabled(entries.empty());
  show_history_popup(id, entries, target);
  ImGui::EndDisabled();
}

void show_history_popup(const char* id, const std::vector<std::string>& entries, std::string& target) {
  if (begin_form_combo(id, "", HISTORY_BUTTON_WIDTH, {LIST_MIN_WIDTH, LIST_MAX_WIDTH, LIST_MAX_HEIGHT})) {
    show_history_list(entries, target);
    ImGui::EndCombo();
  }
  item_tooltip("Recent searches (last 10)");
}

void show_history_list(const std::vector<std::string>& entries, std::string& target) {
  // Entries are outside text: drawn as data over an unlabelled selectable, never as a label.
  float text_width = 0.0f;
  for (const std::string& entry : entries) {
    text_width = std::max(text_width, ImGui::CalcTextSize(entry.data(), entry.data() + entry.size()).x);
  }
  const float padding = ImGui::GetStyle().WindowPadding.x * 2.0f;
  const float width = std::clamp(text_width, LIST_MIN_WIDTH - padding, LIST_MAX_WIDTH - padding);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##history-entry", entry == target, 0, ImVec2(width, 0.0f))) target = entry;
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), entry.data(),
                                        entry.data() + entry.size());
    item_tooltip(entry);
    ImGui::PopID();
  }
}

}  // namespace quarvex
