// What of the frame's state file the toolkit may read, and the main window's geometry in it: the
// check of the file's text, the handler of our own section, and the load through both. Needs
// only the toolkit, so that a fuzz driver can take it alone.
#pragma once
#include <string>
#include <string_view>

namespace quarvex {

// The main window's restored position and size, and whether it is maximized.
struct WindowGeometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool maximized = false;
  bool known = false;
};

// One line of the stored geometry ("Pos=X,Y", "Size=W,H", "Maximized=0|1") into `g`. The file is
// outside input: a line whose numbers are not whole numbers that fit is ignored.
void read_geometry_line(WindowGeometry& g, std::string_view line);

// The state file's text as the toolkit may read it. The file is outside input and the toolkit's
// own reader trusts it (a table section with a negative column count crashes it): only the
// sections the frame writes pass, the toolkit's window memory and our main window's geometry,
// each with the keys written for it and values in range, written anew; the rest is dropped.
std::string checked_state_text(std::string_view file);

// Where the geometry section of the state file goes on loading and comes from on saving.
struct GeometrySettings {
  WindowGeometry* loaded = nullptr;
  const WindowGeometry* saved = nullptr;
};

// Adds the geometry section's handler to the current ImGui context; `settings` must outlive it.
void add_geometry_settings_handler(GeometrySettings& settings);

// Reads a state file's bytes into the current ImGui context, checked first.
void load_state_bytes(std::string_view file);

}  // namespace quarvex
