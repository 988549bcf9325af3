// The frame's state file: ImGui's settings (the toolkit's widget memory) plus a section of our own
// with the main window's geometry, read once at start and saved on the schedule and at the end.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "gui/frame/host.h"
#include "platform/app_files.h"
#include "platform/user_folders.h"

namespace quarvex {

namespace {

std::string state_path_under(const std::optional<std::string>& config_folder, std::string_view app_name) {
  if (!config_folder) return {};
  return *config_folder + "/" + std::string(app_name) + "/data/imgui.ini";
}

}  // namespace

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

void FrameHost::register_settings_handler() { add_geometry_settings_handler(geometry_settings_); }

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
