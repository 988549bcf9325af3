// The search form at the top of the central panel: the "Search in", "Name / Pattern" and
// "Search for" rows, the advanced section below them, and the folder picker of the locations.
// It edits SearchApp in place and only asks for a search through `start_requested`.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quarvex {

struct SearchApp;
struct FormState;
class FrameServices;

// The examples the fields show are of this system's shape.
inline constexpr const char* LOCATIONS_HINT = "/usr/include; /srv/packages";
inline constexpr const char* LOCATIONS_TOOLTIP =
    "Enter absolute folder paths or variables such as %USERPROFILE%, %TEMP% or %HOME%. Press Enter to expand "
    "variables.";
inline constexpr const char* NAME_PATTERN_HINT = "firefox or *.deb; *.sh";

// True while any advanced criterion is set (match mode, exclusions, a depth limit in force,
// size, date, attribute, stream or content filters).
bool filters_active(const FormState& form);

// The form card of the central panel (its fill, corners and margins) with the form inside;
// disabled while a search runs. These take the app: beside the form they read whether a search
// runs, fill the fields from the histories and answer in the status line.
void show_search_form_card(SearchApp& app, FrameServices& frame, bool& start_requested);
void show_search_form_host(SearchApp& app, FrameServices& frame, bool enabled, bool& start_requested);
void show_search_form(SearchApp& app, FrameServices& frame, bool& start_requested);
void show_locations_row(SearchApp& app, const FrameServices& frame, bool& start_requested);
void show_pattern_row(SearchApp& app, bool& start_requested);
void show_scope_row(FormState& form);

// What Enter in "Search in" does with the text: either a new text and status (an expansion or
// its error) or a search start.
struct LocationsEnter {
  bool start = false;
  std::optional<std::string> locations_text;
  std::optional<std::string> status_text;
};
LocationsEnter locations_enter(std::string_view locations_text);

// The locations text after the folder picker chose `chosen` (replace, or with `add` appended);
// nothing when it stays as it is (the folder is already listed).
std::optional<std::string> locations_with_folder(std::string_view locations_text, std::string_view chosen, bool add);

// The native folder picker, opened at the first location, owned by the main window and in the
// program's look; the chosen folder replaces the locations or, with `add`, is added to them.
// Cancelling changes nothing; a picker that cannot open says so in the status line.
void choose_search_folder(SearchApp& app, const FrameServices& frame, bool add);

}  // namespace quarvex
