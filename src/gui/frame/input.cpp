// Input routing: each native window of ours gets our own GLFW callbacks, which make that window's
// ImGui context current, forward to the backend's handler and restore the previous context (with
// the backend's own callbacks, typed text would land in whichever context is current). A key
// released in the frame it was pressed in is held back one frame (key_release_hold.h); each button
// press and release is seen by a frame of its own, where it happened (button_events.h).
#include <cfloat>
#include <cstddef>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

#include "gui/frame/host.h"
#include "platform/desktop_open.h"
#include "platform/window_system.h"

namespace quarvex {

namespace {

// A callback forwarder: switches to the window's context, forwards, restores.
template <typename Fn>
void in_context(GLFWwindow* window, Fn&& fn) {
  FrameHost* host = FrameHost::host_of(window);
  if (host == nullptr) return;
  ImGuiContext* context = host->context_of(window);
  if (context == nullptr) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  fn();
  ImGui::SetCurrentContext(previous);
  host->note_input();
}

KeyAction key_action(int action) {
  if (action == GLFW_PRESS) return KeyAction::Press;
  if (action == GLFW_RELEASE) return KeyAction::Release;
  return KeyAction::Repeat;
}

}  // namespace

FrameHost* FrameHost::host_of(GLFWwindow* window) {
  return static_cast<FrameHost*>(glfwGetWindowUserPointer(window));
}

ImGuiContext* FrameHost::context_of(GLFWwindow* window) const {
  if (window == main_) return main_context_;
  for (const auto& child : children_) {
    if (child->window == window) return child->context;
  }
  return nullptr;
}

KeyReleaseHold* FrameHost::key_hold_of(GLFWwindow* window) {
  if (window == main_) return &main_keys_;
  for (auto& child : children_) {
    if (child->window == window) return &child->keys;
  }
  return nullptr;
}

ButtonEventQueue* FrameHost::buttons_of(GLFWwindow* window) {
  if (window == main_) return &main_buttons_;
  for (auto& child : children_) {
    if (child->window == window) return &child->buttons;
  }
  return nullptr;
}

void FrameHost::apply_button_events(ButtonEventQueue& buttons) {
  ImGuiIO& io = ImGui::GetIO();
  const ButtonEventQueue::Frame frame = buttons.start_frame();
  for (std::size_t i = 0; i < ButtonEventQueue::BUTTONS; ++i) io.MouseDown[i] = frame.down[i];
  // Where the backend saw a pointer (the window has the focus), the frame's events happened at
  // their own places; a window without the focus takes no pointer, as before.
  if (frame.at && io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(static_cast<float>(frame.at->x), static_cast<float>(frame.at->y));
  if (buttons.waiting()) request_repaint();  // the frame that sees the next event must come
}

void FrameHost::replay_held_keys(GLFWwindow* window, KeyReleaseHold& keys) {
  for (const HeldKeyRelease& r : keys.start_frame()) {
    ImGui_ImplGlfw_KeyCallback(window, r.key, r.scancode, GLFW_RELEASE, r.mods);
  }
  if (keys.waiting()) request_repaint();  // the frame that sees the key up must come
}

// GLFW decodes the dropped URIs itself and ends a path at an escaped NUL ("file:///tmp%00/x"
// arrives as "/tmp"), and takes any host's. The list is read here instead while it is still on
// the window; a URI that names no local path becomes an empty path, which names no folder.
void FrameHost::note_drop(GLFWwindow* window, int count, const char** paths) {
  if (const std::optional<std::string> list = delivered_drop_uri_list(native_window_of(window))) {
    for (const std::string& uri : uri_list_entries(*list)) pending_drops_.push_back(file_uri_path(uri).value_or(""));
    return;
  }
  for (int i = 0; i < count; ++i) pending_drops_.emplace_back(paths[i]);
}

void FrameHost::install_callbacks(GLFWwindow* window) {
  glfwSetWindowUserPointer(window, this);
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    in_context(w, [&] { ImGui_ImplGlfw_WindowFocusCallback(w, focused); });
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    in_context(w, [&] { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    if (FrameHost* host = host_of(w)) {
      if (ButtonEventQueue* buttons = host->buttons_of(w)) {
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        buttons->button(button, action == GLFW_PRESS, PointerAt{x, y});
      }
    }
    in_context(w, [&] { ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods); });
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    in_context(w, [&] { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    FrameHost* host = host_of(w);
    if (host == nullptr) return;
    KeyReleaseHold* keys = host->key_hold_of(w);
    if (keys != nullptr && !keys->pass(key, scancode, key_action(action), mods)) {
      host->note_input();
      return;
    }
    in_context(w, [&] { ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods); });
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
    in_context(w, [&] { ImGui_ImplGlfw_CharCallback(w, c); });
  });
  // The pointer position is read at each frame; a move only needs that frame to happen.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    if (FrameHost* host = host_of(w)) {
      if (ButtonEventQueue* buttons = host->buttons_of(w)) buttons->moved(x, y);
      host->note_input();
    }
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
    if (FrameHost* host = host_of(w)) host->request_repaint();
  });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
    if (FrameHost* host = host_of(w)) host->request_repaint();
  });
  // Every window of ours takes drops (the window system offers them to each), and a drop on a child
  // window counts as one on the main window: taken and then ignored, it would leave the user guessing.
  // The paths wait for the next frame's dropped_paths().
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    if (FrameHost* host = host_of(w)) {
      host->note_drop(w, count, paths);
      host->note_input();
    }
  });
}


}  // namespace quarvex
