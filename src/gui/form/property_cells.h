// Cells of the advanced grid for names, exclusions, depth, size and date: the left column's
// "Match mode", "Exclude files", "Exclude folders", "Search depth" and the File Properties tab's
// "File size", "Date" and "When". They only edit; a search start validates the texts.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "engine/search_options.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

inline constexpr float LEFT_CAPTION_WIDTH = 100.0f;
inline constexpr float RIGHT_CAPTION_WIDTH = 62.0f;
inline constexpr std::uint64_t LEVEL_LIMIT_MAX = 1024;

// One entry of a drop-down: the stored value and its label.
template <typename T>
struct Choice {
  T value;
  const char* label;
};

// The popup body of a drop-down: one selectable per entry; a click on another entry stores it.
template <typename T, std::size_t N>
void show_choice_list(const std::array<Choice<T>, N>& entries, T& current) {
  for (const Choice<T>& entry : entries) {
    if (themed_selectable(entry.label, entry.value == current) && entry.value != current) current = entry.value;
  }
}

void show_match_mode_cell(NameMatchMode& match_mode);
void show_exclude_files_cell(std::string& text);
void show_exclude_folders_cell(std::string& text);
void show_search_depth_cell(bool include_subfolders, bool& limit_levels, std::uint64_t& level_limit_value);
void show_limit_levels_row(bool include_subfolders, bool& limit_levels, std::uint64_t& level_limit_value);
void show_size_cell(PropertyOptions& properties);
void show_size_inputs(PropertyOptions& properties);
void show_date_cell(PropertyOptions& properties);
void show_date_mode_choice(DateMode& date_mode);
void show_when_cell(PropertyOptions& properties);
void show_date_inputs(PropertyOptions& properties);

// The label of the depth note for the switch.
std::string_view depth_note(bool limit_levels);
// The width of the size edits for the mode, with `available` points and item spacing `s`.
float size_edit_width(SizeMode mode, float available, float s);
// The width of the date edits for the mode (Within last has its own fixed 70).
float date_edit_width(DateMode mode, float available, float s);
// The ADS check box label when `available` points remain for it.
std::string_view ads_label(float available);

}  // namespace quarvex
