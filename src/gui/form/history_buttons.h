// The history drop-downs beside "Search in" and "Name / Pattern": a small button that lists the
// recent texts (newest first); a click on an entry copies it into the field.
#pragma once
#include <string>
#include <vector>

namespace quarvex {

inline constexpr float HISTORY_BUTTON_WIDTH = 38.0f;

// `id` is the drop-down's ImGui id ("##..."). Disabled (and opening nothing) while `entries` is empty.
void show_history_dropdown(const char* id, const std::vector<std::string>& entries, std::string& target);
void show_history_popup(const char* id, const std::vector<std::string>& entries, std::string& target);
void show_history_list(const std::vector<std::string>& entries, std::string& target);

}  // namespace quarvex
