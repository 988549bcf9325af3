// Native side of our windows on X11: the window id behind a GLFW window, the title-bar theme
// variant, the owner (transient-for) link, and the desktop toolkit (GTK) start and event pump.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct GLFWwindow;

namespace quarvex {

// An X11 window id; 0 = none.
using NativeWindow = std::uint64_t;

NativeWindow native_window_of(GLFWwindow* window);

// Sets _GTK_THEME_VARIANT to "dark" or "light". Failures are ignored.
void set_window_theme_variant(NativeWindow window, bool dark);

// WM_TRANSIENT_FOR: the owner of `child`, or 0 when it has none.
NativeWindow window_owner(NativeWindow child);
void set_window_owner(NativeWindow child, NativeWindow owner);

// Marks `child` (not yet shown) as a dialog of `owner`: the dialog window type, owned by it,
// the owner's WM_CLASS (so taskbars group them) and a window-manager menu without minimize;
// resize and maximize only where asked.
void mark_as_dialog_of(NativeWindow child, NativeWindow owner, bool resizable, bool maximize);

// Asks the X server to keep what the window shows while something covers it. While a modal
// dialog runs its own loop our windows draw nothing; what the dialog uncovers is then shown as
// it was instead of as leftovers. Servers without backing store ignore it.
void keep_window_contents(NativeWindow window);

// Throws away the key and button presses and close requests queued for our windows. A modal dialog runs
// its own loop; what the person did to our windows meanwhile must not be carried out after it.
void drop_queued_window_input();

// The text/uri-list of the drop being delivered to `window` (the XDND selection's data, still on
// the window while the drop callback runs), at most 16 MiB; none when there is none to read.
std::optional<std::string> delivered_drop_uri_list(NativeWindow window);

// Starts GTK once (without touching the process locale); false when no display is reachable.
bool start_desktop_toolkit();
bool desktop_toolkit_started();
// Handles the pending GTK events without waiting; harmless before GTK started. True when more
// events are still waiting (the next frame should pump again soon).
bool pump_desktop_events();
// GTK has its own display connection, which an idle GLFW wait does not see: a watcher thread
// calls `wake` (for example glfwPostEmptyEvent) when GTK has input, once per pump.
void start_desktop_event_watch(void (*wake)());
void stop_desktop_event_watch();

}  // namespace quarvex
