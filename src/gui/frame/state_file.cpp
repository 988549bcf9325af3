// The frame's state file: ImGui's settings (the toolkit's widget memory) plus a section of our own
// with the main window's geometry, read once at start and saved on the schedule and at the end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame/host.h"
#include "platform/app_files.h"
#include "platform/user_folders.h"

namespace quarvex {

namespace {

std::string state_path_under(const std::optional<std::string>& config_folder, std::string_view app_name) {
  if (!config_folder) return {};
  return *config_folder + "/" + std::string(app_name) + "/data/imgui.ini";
}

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

WindowGeometry fit_to_work_area(WindowGeometry g, const FrameRect& work, int min_w, int min_h) {
  const auto fit = [](int pos, int& size, float area_pos, float area_size, int min_size) {
    const long long start = std::llround(area_pos), room = std::llround(area_size);
    size = static_cast<int>(std::clamp<long long>(size, min_size, std::max<long long>(room, min_size)));
    const long long last = std::max(start, start + room - size);
    return static_cast<int>(std::clamp<long long>(pos, start, last));
  };
  if (work.w <= 0 || work.h <= 0) return g;
  g.x = fit(g.x, g.w, work.x, work.w, min_w);
  g.y = fit(g.y, g.h, work.y, work.h, min_h);
  return g;
}

std::string frame_state_path(std::string_view app_name, const char* xdg_config_home, const char* home) {
  return state_path_under(user_config_folder(xdg_config_home, home), app_name);
}

std::string frame_state_path(std::string_view app_name) { return state_path_under(user_config_folder(), app_name); }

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

void FrameHost::register_settings_handler() { add_geometry_settings_handler(geometry_settings_); }

void load_state_bytes(std::string_view file) {
  const std::string checked = checked_state_text(file);
  ImGui::LoadIniSettingsFromMemory(checked.data(), checked.size());
}

void FrameHost::install_geometry_callbacks() {
  glfwSetWindowPosCallback(main_, [](GLFWwindow* w, int, int) {
    if (FrameHost* host = host_of(w)) host->geometry_changed_ = true;
  });
  glfwSetWindowSizeCallback(main_, [](GLFWwindow* w, int, int) {
    if (FrameHost* host = host_of(w)) host->geometry_changed_ = true;
  });
  glfwSetWindowMaximizeCallback(main_, [](GLFWwindow* w, int) {
    if (FrameHost* host = host_of(w)) host->geometry_changed_ = true;
  });
  glfwSetWindowIconifyCallback(main_, [](GLFWwindow* w, int) {
    if (FrameHost* host = host_of(w)) host->geometry_changed_ = true;
  });
}

void FrameHost::track_geometry() {
  if (main_ == nullptr) return;
  const bool maximized = glfwGetWindowAttrib(main_, GLFW_MAXIMIZED) != 0;
  geometry_.maximized = maximized;
  if (maximized || glfwGetWindowAttrib(main_, GLFW_ICONIFIED) != 0) return;
  glfwGetWindowPos(main_, &geometry_.x, &geometry_.y);
  glfwGetWindowSize(main_, &geometry_.w, &geometry_.h);
  geometry_.known = geometry_.w > 0 && geometry_.h > 0;
}

void FrameHost::load_state() {
  state_path_ = frame_state_path(config_.app_name);
  if (state_path_.empty()) return;
  // A state file that is not a regular file of a sane size is not ours: start as without one.
  const auto file = read_own_file(state_path_);
  if (!file || file->cut) return;
  load_state_bytes(file->bytes);
}

namespace {

// The work area of the monitor holding (x, y), else of the primary one; nothing without monitors.
// The point is wide: it is taken from the state file's numbers, which may lie anywhere.
std::optional<FrameRect> work_area_at(long long x, long long y) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  std::optional<FrameRect> found;
  for (int i = 0; i < count; ++i) {
    const std::optional<FrameRect> area = monitor_work_area(monitors[i]);
    if (!area) continue;
    const bool holds = x >= area->x && y >= area->y && x < area->x + area->w && y < area->y + area->h;
    if (!found || holds) found = area;  // the first one is the primary monitor
    if (holds) break;
  }
  return found;
}

}  // namespace

// The size and position read from the state file, before the window is first shown.
void FrameHost::apply_loaded_geometry() {
  if (!loaded_geometry_.known) return;
  // The file may name any size: one beyond the screen makes a window that is slow to draw or
  // that the renderer cannot make at all.
  WindowGeometry g = loaded_geometry_;
  g.w = std::max(g.w, config_.min_width);
  g.h = std::max(g.h, config_.min_height);
  if (const std::optional<FrameRect> work = work_area_at(g.x + g.w / 2LL, g.y + g.h / 2LL)) {
    g = fit_to_work_area(g, *work, config_.min_width, config_.min_height);
  }
  glfwSetWindowSize(main_, g.w, g.h);
  glfwSetWindowPos(main_, g.x, g.y);
}

void FrameHost::save_state() {
  last_save_ = std::chrono::steady_clock::now();
  if (state_path_.empty() || main_context_ == nullptr) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(main_context_);
  track_geometry();
  std::size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  // A failed save is tried again at the next one; there is nobody to tell.
  (void)write_own_file(state_path_, std::string_view(text, size));
  ImGui::SetCurrentContext(previous);
}

}  // namespace quarvex
