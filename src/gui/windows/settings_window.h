// The Settings window: its hosting, its content (the two theme cards, the two-step reset), the
// theme switch and "Reset all now", which replaces the application object and restores every default.
#pragma once
#include <string_view>

namespace quarvex {

struct SearchApp;
class FrameServices;

inline constexpr std::string_view RESET_DONE_STATUS = "Preferences and search history reset.";
inline constexpr int DEFAULT_MAIN_WIDTH = 1120;
inline constexpr int DEFAULT_MAIN_HEIGHT = 760;

// What the content records in one frame; update_frame carries it out after the window.
struct SettingsChoices {
  bool theme_dark = true;  // the working copy the theme cards change
  bool reset_requested = false;
  bool close_pressed = false;
};

// The content. `idle`: neither a search nor an export runs (the reset is offered only then).
void show_settings_window(SettingsChoices& choices, bool& confirm_reset, bool idle);
// One theme card of width w x 86 points; true when clicked (pointer or keyboard).
bool theme_card(bool dark_card, bool selected, float width);

// These take the app: the reset replaces the whole application object, and the look is the app's.
// Right after the window: a theme change (unless a reset was asked for too), closing, the reset.
void carry_out_settings(SearchApp& app, FrameServices& frame, const SettingsChoices& choices, bool theme_before,
                        bool close_requested);

// The new look in force in every window, stored in appearance.txt (a failed write is ignored).
void apply_theme_change(SearchApp& app, FrameServices& frame, bool dark);
// A new application object at the default folder replaces the old one (torn down, search
// stopped first); empty histories and "dark" are saved, the dark look applied, the main window
// restored to 1120 x 760; the status tells whether both saves worked.
void reset_all_defaults(SearchApp& app, FrameServices& frame);

// The window while app.windows.settings_open, then what was chosen in it; a closed window keeps no
// pending reset confirmation.
void host_settings_window(SearchApp& app, FrameServices& frame);

}  // namespace quarvex
