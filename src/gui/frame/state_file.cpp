// The frame's state file: ImGui's settings (the toolkit's widget memory) plus a section of our own
// with the main window's geometry, read once at start and saved on the schedule and at the end.
#include <algorithm>
#include <cstdio>
#include <string_view>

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

// One line of our section: "Pos=X,Y", "Size=W,H" or "Maximized=0|1".
void read_geometry_line(WindowGeometry& g, const char* line) {
  int a = 0, b = 0;
  if (std::sscanf(line, "Pos=%d,%d", &a, &b) == 2) {
    g.x = a;
    g.y = b;
  } else if (std::sscanf(line, "Size=%d,%d", &a, &b) == 2) {
    g.w = a;
    g.h = b;
    g.known = true;
  } else if (std::sscanf(line, "Maximized=%d", &a) == 1) {
    g.maximized = a != 0;
  }
}

}  // namespace

std::string frame_state_path(std::string_view app_name, const char* xdg_config_home, const char* home) {
  return state_path_under(user_config_folder(xdg_config_home, home), app_name);
}

std::string frame_state_path(std::string_view app_name) { return state_path_under(user_config_folder(), app_name); }

// The main window's geometry is not part of ImGui's settings: a handler of ours adds it.
void FrameHost::register_settings_handler() {
  ImGuiSettingsHandler handler;
  handler.TypeName = "QuarvexMainWindow";
  handler.TypeHash = ImHashStr(handler.TypeName);
  handler.UserData = this;
  handler.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler* h, const char* name) -> void* {
    return std::string_view(name) == "Main" ? h->UserData : nullptr;
  };
  handler.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    read_geometry_line(static_cast<FrameHost*>(entry)->loaded_geometry_, line);
  };
  handler.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
    const WindowGeometry& g = static_cast<FrameHost*>(h->UserData)->geometry_;
    if (!g.known) return;
    out->appendf("[%s][Main]\nPos=%d,%d\nSize=%d,%d\nMaximized=%d\n\n", h->TypeName, g.x, g.y, g.w, g.h,
                 g.maximized ? 1 : 0);
  };
  ImGui::GetCurrentContext()->SettingsHandlers.push_back(handler);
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
  ImGui::LoadIniSettingsFromMemory(file->bytes.data(), file->bytes.size());
}

// The size and position read from the state file, before the window is first shown.
void FrameHost::apply_loaded_geometry() {
  if (!loaded_geometry_.known) return;
  glfwSetWindowSize(main_, std::max(loaded_geometry_.w, config_.min_width),
                    std::max(loaded_geometry_.h, config_.min_height));
  glfwSetWindowPos(main_, loaded_geometry_.x, loaded_geometry_.y);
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
