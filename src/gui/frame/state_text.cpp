#include "gui/frame/state_text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

namespace quarvex {

namespace {

// Our section of the state file and its one entry.
constexpr std::string_view GEOMETRY_SECTION = "QuarvexMainWindow";
constexpr std::string_view GEOMETRY_ENTRY = "Main";

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// "NAME=A,B" (or "NAME=A" when `second` is null): whole numbers that fit an int, nothing else.
bool read_numbers(std::string_view line, std::string_view name, int& first, int* second) {
  if (!line.starts_with(name)) return false;
  const char* at = line.data() + name.size();
  const char* end = line.data() + line.size();
  std::from_chars_result read = std::from_chars(at, end, first);
  if (read.ec != std::errc{}) return false;
  if (second != nullptr) {
    if (read.ptr == end || *read.ptr != ',') return false;
    read = std::from_chars(read.ptr + 1, end, *second);
    if (read.ec != std::errc{}) return false;
  }
  return read.ptr == end;
}

}  // namespace

void read_geometry_line(WindowGeometry& g, std::string_view line) {
  line = without_line_end(line);
  int a = 0, b = 0;
  if (read_numbers(line, "Pos=", a, &b)) {
    g.x = a;
    g.y = b;
  } else if (read_numbers(line, "Size=", a, &b) && a > 0 && b > 0) {
    g.w = a;
    g.h = b;
    g.known = true;
  } else if (read_numbers(line, "Maximized=", a, nullptr)) {
    g.maximized = a != 0;
  }
}

namespace {

// The sections of the state file: the toolkit's window memory, and ours.
constexpr std::string_view WINDOW_SECTION = "Window";

// A key of a section and the range of its one or two whole numbers.
struct KeyRule {
  std::string_view key;
  bool pair;
  int low, high;
};

// The toolkit keeps a window's position and size in 16 bits.
constexpr int WINDOW_LIMIT = 32767;
constexpr KeyRule WINDOW_KEYS[] = {
    {"Pos=", true, -WINDOW_LIMIT, WINDOW_LIMIT}, {"Size=", true, 1, WINDOW_LIMIT}, {"Collapsed=", false, 0, 1}};
// Any position and size: the restored window is fitted to the screen.
constexpr KeyRule GEOMETRY_KEYS[] = {{"Pos=", true, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
                                     {"Size=", true, 1, std::numeric_limits<int>::max()},
                                     {"Maximized=", false, 0, 1}};

// "[TYPE][NAME]": the two parts; none for any other line.
std::optional<std::pair<std::string_view, std::string_view>> section_header(std::string_view line) {
  if (line.size() < 4 || line.front() != '[' || line.back() != ']') return std::nullopt;
  const std::size_t type_end = line.find(']');
  if (type_end + 1 >= line.size() - 1 || line[type_end + 1] != '[') return std::nullopt;
  return std::pair{line.substr(1, type_end - 1), line.substr(type_end + 2, line.size() - type_end - 3)};
}

// A window's name as the toolkit writes it: printable text without the brackets of a header.
bool plain_window_name(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '[' || c == ']';
  });
}

// The line written anew when its key is one of `rules` and its numbers are in range.
template <std::size_t N>
void add_checked_line(std::string& out, std::string_view line, const KeyRule (&rules)[N]) {
  for (const KeyRule& rule : rules) {
    int a = 0, b = 0;
    if (!read_numbers(line, rule.key, a, rule.pair ? &b : nullptr)) continue;
    const auto fits = [&](int v) { return v >= rule.low && v <= rule.high; };
    if (!fits(a) || (rule.pair && !fits(b))) return;
    out += std::string(rule.key) + std::to_string(a) + (rule.pair ? "," + std::to_string(b) : "") + "\n";
    return;
  }
}

}  // namespace

std::string checked_state_text(std::string_view file) {
  enum class Section { None, Window, Geometry } section = Section::None;
  std::string out;
  while (!file.empty()) {
    // The toolkit ends a line at either line-end character and stops at a NUL: so does this.
    std::size_t end = file.find_first_of(std::string_view("\n\r\0", 3));
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = without_line_end(file.substr(0, end));
    if (end < file.size() && file[end] == '\0') file = {};
    else file.remove_prefix(std::min(end + 1, file.size()));
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto header = section_header(line);
      section = Section::None;
      if (header && header->first == WINDOW_SECTION && plain_window_name(header->second)) {
        section = Section::Window;
        out += "\n[" + std::string(WINDOW_SECTION) + "][" + std::string(header->second) + "]\n";
      } else if (header && header->first == GEOMETRY_SECTION && header->second == GEOMETRY_ENTRY) {
        section = Section::Geometry;
        out += "\n[" + std::string(GEOMETRY_SECTION) + "][" + std::string(GEOMETRY_ENTRY) + "]\n";
      }
      continue;
    }
    if (section == Section::Window) add_checked_line(out, line, WINDOW_KEYS);
    if (section == Section::Geometry) add_checked_line(out, line, GEOMETRY_KEYS);
  }
  return out;
}

// The main window's geometry is not part of ImGui's settings: a handler of ours adds it.
void add_geometry_settings_handler(GeometrySettings& settings) {
  ImGuiSettingsHandler handler;
  handler.TypeName = GEOMETRY_SECTION.data();
  handler.TypeHash = ImHashStr(handler.TypeName);
  handler.UserData = &settings;
  handler.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler* h, const char* name) -> void* {
    return std::string_view(name) == GEOMETRY_ENTRY ? h->UserData : nullptr;
  };
  handler.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    read_geometry_line(*static_cast<GeometrySettings*>(entry)->loaded, line);
  };
  handler.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
    const WindowGeometry& g = *static_cast<GeometrySettings*>(h->UserData)->saved;
    if (!g.known) return;
    out->appendf("[%s][%s]\nPos=%d,%d\nSize=%d,%d\nMaximized=%d\n\n", h->TypeName, GEOMETRY_ENTRY.data(), g.x, g.y,
                 g.w, g.h, g.maximized ? 1 : 0);
  };
  ImGui::GetCurrentContext()->SettingsHandlers.push_back(handler);
}

void load_state_bytes(std::string_view file) {
  const std::string checked = checked_state_text(file);
  ImGui::LoadIniSettingsFromMemory(checked.data(), checked.size());
}

}  // namespace quarvex
