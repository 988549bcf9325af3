#include "gui/form/history_buttons.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "gui/form/widgets.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

constexpr float LIST_MIN_WIDTH = 280.0f;
constexpr float LIST_MAX_WIDTH = 520.0f;
constexpr float LIST_MAX_HEIGHT = 300.0f;

// `text` as lines no wider than `max_width`, each [begin, end) of its bytes: broken after the last
// space that fits, else before the first cluster that does not (a path has few spaces).
std::vector<std::pair<std::size_t, std::size_t>> wrapped_lines(std::string_view text, const TextStyle& style,
                                                               float max_width) {
  std::vector<LaidOutCluster> logical = lay_out_text(text, style).clusters;
  std::sort(logical.begin(), logical.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t begin = 0, after_space = 0;
  float width = 0, width_at_space = 0;
  for (const LaidOutCluster& c : logical) {
    const float w = c.right - c.left;
    while (width + w > max_width && c.begin > begin) {
      const std::size_t end = after_space > begin ? after_space : c.begin;
      lines.emplace_back(begin, end);
      width = end == c.begin ? 0 : width - width_at_space;
      begin = end;
    }
    width += w;
    if (text[c.begin] == ' ') {
      after_space = c.end;
      width_at_space = width;
    }
  }
  if (begin < text.size() || lines.empty()) lines.emplace_back(begin, text.size());
  return lines;
}

// The entry's tooltip, laid out as the entries are and wrapped as wide as item_tooltip wraps,
// so a long one shows whole.
void entry_tooltip(std::string_view entry) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  const TextStyle style = style_of(ImGui::GetFont(), ImGui::GetFontSize());
  for (const auto& [begin, end] : wrapped_lines(entry, style, ImGui::GetFontSize() * TOOLTIP_WRAP_EMS)) {
    laid_out_label(entry.substr(begin, end - begin));
  }
  ImGui::EndTooltip();
}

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
  // Entries are outside text: drawn as data over an unlabelled selectable, never as a label, and
  // laid out as the cells and fields draw them (shaped, in reading order, control characters as
  // their pictures, emoji in colour), cut with "…" where the list's widest width ends.
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const TextStyle style = style_of(font, size);
  float widest = 0.0f;
  for (const std::string& entry : entries) widest = std::max(widest, text_width(entry, font, size));
  const float padding = ImGui::GetStyle().WindowPadding.x * 2.0f;
  const float width = std::clamp(widest, LIST_MIN_WIDTH - padding, LIST_MAX_WIDTH - padding);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool selected = entry == target;
    if (themed_selectable("##history-entry", selected, 0, ImVec2(width, 0.0f))) target = entry;
    draw_text(ImGui::GetWindowDrawList(), font, at, ImGui::GetColorU32(ImGuiCol_Text),
              fit_text(entry, style, width).shown);
    entry_tooltip(entry);
    ImGui::PopID();
  }
}

}  // namespace quarvex
