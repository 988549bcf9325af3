// The main window's toolbar: brand block, separator and the seven icon buttons (Open, Search,
// Stop, Export | Settings, About, Exit) with their looks, enabled rules and actions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "engine/product.h"

namespace quarvex {

struct SearchApp;
class FrameServices;

inline constexpr float COMPACT_TOOLBAR_WIDTH = 980.0f;

enum class ToolbarButton : std::uint8_t { Open = 0, Search, Stop, Export, Settings, About, Exit };
inline constexpr std::size_t TOOLBAR_BUTTON_COUNT = 7;
inline constexpr std::string_view TOOLBAR_LABELS[TOOLBAR_BUTTON_COUNT] = {
    "Open", "Search", "Stop", "Export", "Settings", "About", "Exit"};
inline constexpr std::string_view TOOLBAR_TOOLTIPS[TOOLBAR_BUTTON_COUNT] = {
    "Choose search folder", "Start search", "Stop search",
    "Export currently filtered and sorted results", "Quarvex settings", "About Quarvex",
    "Exit Quarvex"};

// The two wide cells are Open and Search.
inline float toolbar_cell_width(ToolbarButton button) {
  return static_cast<std::size_t>(button) < 2 ? 76.0f : 62.0f;
}
inline constexpr float TOOLBAR_CELL_HEIGHT = 56.0f;

// Whether each button can be pressed now, from the application's state.
bool toolbar_button_enabled(const SearchApp& app, ToolbarButton button);

// How one button is painted in one state.
struct ToolbarLook {
  std::optional<ImVec4> fill;
  ImVec4 label;
  bool focus_ring = false;
};
ToolbarLook toolbar_button_look(ToolbarButton button, bool enabled, bool hovered, bool pressed,
                                bool focused, bool dark);

// The interaction response of one button.
struct ToolbarResponse {
  bool clicked = false;
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
};
// Draws one button with its top-left corner at the current cursor position.
ToolbarResponse toolbar_button(ToolbarButton button, bool enabled, std::string_view tooltip);

void show_top_panel(SearchApp& app, FrameServices& frame);
void show_toolbar(SearchApp& app, FrameServices& frame);
// Exit, About and Settings from the row's right edge leftwards.
void show_app_buttons(SearchApp& app, FrameServices& frame, float right_edge, float row_top,
                      float row_height);

}  // namespace quarvex
