// X11 and GTK side of our windows.
#include "platform/window_system.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <gtk/gtk.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "platform/threads.h"

namespace quarvex {
namespace {

// Set only by a successful gtk_init_check; each function here that calls GTK checks it first.
bool g_gtk_started = false;

// The watcher waits for GTK's connection to become readable, wakes the UI thread, then waits
// until the UI thread has pumped before it looks again.
struct EventWatch {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable pumped;
  // Raised under the mutex by each pump; the watcher compares it with the value it saw before
  // waking to learn that a pump has happened since.
  std::uint64_t pump_count = 0;
  // Set under the mutex by stop, so a watcher parked on pumped returns without waiting for another
  // pump.
  bool stopping = false;
  // The read end is polled beside the X connection; one byte written at stop breaks the watcher
  // out of poll.
  int stop_pipe[2] = {-1, -1};
};
// Created by start_desktop_event_watch and deleted, then reset to null, by stop; pump notifies
// through it only while it is non-null.
EventWatch* g_watch = nullptr;

// Null when GLFW has no X connection, which every function below treats as nothing to do.
Display* display() { return glfwGetX11Display(); }

}  // namespace

NativeWindow native_window_of(GLFWwindow* window) {
  if (window == nullptr || display() == nullptr) return 0;
  return static_cast<NativeWindow>(glfwGetX11Window(window));
}

void set_window_theme_variant(NativeWindow window, bool dark) {
  Display* d = display();
  if (window == 0 || d == nullptr) return;
  const Atom variant = XInternAtom(d, "_GTK_THEME_VARIANT", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const char* value = dark ? "dark" : "light";
  // Writing an unchanged value would still send PropertyNotify and wake every idle wait.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* current = nullptr;
  // Reads up to 16 longs of the current value; if the read fails, the value is written anyway.
  if (XGetWindowProperty(d, static_cast<Window>(window), variant, 0, 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &current) == Success) {
    // Equal only for an 8-bit value with the same length and bytes.
    const bool same = current != nullptr && format == 8 && count == std::strlen(value) &&
                      std::memcmp(current, value, count) == 0;
    if (current != nullptr) XFree(current);
    if (same) return;
  }
  XChangeProperty(d, static_cast<Window>(window), variant, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), static_cast<int>(std::strlen(value)));
  XFlush(d);
}

NativeWindow window_owner(NativeWindow child) {
  Display* d = display();
  if (child == 0 || d == nullptr) return 0;
  Window owner = 0;
  if (XGetTransientForHint(d, static_cast<Window>(child), &owner) == 0) return 0;
  return static_cast<NativeWindow>(owner);
}

void set_window_owner(NativeWindow child, NativeWindow owner) {
  Display* d = display();
  if (child == 0 || owner == 0 || d == nullptr) return;
  // Skipped when the hint already names this owner, so repeated calls write nothing.
  if (window_owner(child) == owner) return;
  XSetTransientForHint(d, static_cast<Window>(child), static_cast<Window>(owner));
  XFlush(d);
}

void mark_as_dialog_of(NativeWindow child, NativeWindow owner, bool resizable, bool maximize) {
  Display* d = display();
  if (child == 0 || d == nullptr) return;
  const auto w = static_cast<Window>(child);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(d, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
  // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; only the functions are set.
  constexpr long MWM_HINTS_FUNCTIONS = 1L << 0;
  constexpr long MWM_FUNC_RESIZE = 1L << 1, MWM_FUNC_MOVE = 1L << 2, MWM_FUNC_MAXIMIZE = 1L << 4,
                 MWM_FUNC_CLOSE = 1L << 5;
  // Minimize is never included. With resizable and not maximize, functions = 4 | 32 | 2 = 38.
  long functions = MWM_FUNC_MOVE | MWM_FUNC_CLOSE;
  if (resizable) functions |= MWM_FUNC_RESIZE;
  if (maximize) functions |= MWM_FUNC_MAXIMIZE;
  const long motif[5] = {MWM_HINTS_FUNCTIONS, functions, 0, 0, 0};
  const Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  if (owner != 0) {
    XClassHint owner_class{nullptr, nullptr};
    // XGetClassHint allocates both strings; they are copied onto the dialog and then freed.
    if (XGetClassHint(d, static_cast<Window>(owner), &owner_class) != 0) {
      XSetClassHint(d, w, &owner_class);
      XFree(owner_class.res_name);
      XFree(owner_class.res_class);
    }
  }
  XFlush(d);
  // Does nothing when owner is 0, so a dialog without an owner keeps only its type and functions.
  set_window_owner(child, owner);
}

void keep_window_contents(NativeWindow window) {
  Display* d = display();
  if (window == 0 || d == nullptr) return;
  XSetWindowAttributes attributes{};
  // WhenMapped asks the server to keep the contents only while the window is mapped.
  attributes.backing_store = WhenMapped;
  XChangeWindowAttributes(d, static_cast<Window>(window), CWBackingStore, &attributes);
  XFlush(d);
}

namespace {

// Presses (the wheel's too) and close requests. Releases stay: a release whose press went is
// harmless, while one dropped after a press that got through would leave a key or button held.
Bool is_queued_input(Display*, XEvent* event, XPointer close_atom) {
  switch (event->type) {
    case KeyPress:
    case ButtonPress:
      return True;
    case ClientMessage:
      // Only 32-bit client messages whose first word is WM_DELETE_WINDOW count; other client
      // messages stay queued.
      return event->xclient.format == 32 &&
             static_cast<Atom>(event->xclient.data.l[0]) == *reinterpret_cast<const Atom*>(close_atom);
    default:
      return False;
  }
}

}  // namespace

void drop_queued_window_input() {
  Display* d = display();
  if (d == nullptr) return;
  // The round trip brings every event the server holds for us into the queue first.
  XSync(d, False);
  Atom close_atom = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XEvent event;
  // Each call removes one matching event without blocking; non-matching events stay in the queue
  // in their order.
  while (XCheckIfEvent(d, &event, is_queued_input, reinterpret_cast<XPointer>(&close_atom)) != False) {
  }
}

std::optional<std::string> delivered_drop_uri_list(NativeWindow window) {
  // 16 MiB in 4-byte units is 4194304 words.
  constexpr long MAX_LIST_WORDS = 16L * 1024 * 1024 / 4;  // the request counts 32-bit words
  Display* d = display();
  if (window == 0 || d == nullptr) return std::nullopt;
  // With only_if_exists set, a missing atom means nothing on this server has named the XDND
  // selection, so there is no data to read.
  const Atom selection = XInternAtom(d, "XdndSelection", True);
  if (selection == None) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, static_cast<Window>(window), selection, 0, MAX_LIST_WORDS, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> list;
  // Data that is not 8-bit, or that goes past the limit (after > 0), gives no list rather than a
  // cut-off one.
  if (data != nullptr && format == 8 && after == 0) list.emplace(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return list;
}

bool start_desktop_toolkit() {
  if (g_gtk_started) return true;
  gtk_disable_setlocale();
  // A failed start leaves the flag false, so the next call tries again.
  g_gtk_started = gtk_init_check(nullptr, nullptr) != FALSE;
  return g_gtk_started;
}

bool desktop_toolkit_started() { return g_gtk_started; }

bool pump_desktop_events() {
  if (!g_gtk_started) return false;
  // gtk_main_iteration_do answers "quit" whenever no gtk_main runs, so it cannot end this loop;
  // the cap keeps a flood of GTK events from starving the frame.
  constexpr int MAX_ITERATIONS = 4096;
  int iterations = 0;
  while (gtk_events_pending() != FALSE && iterations < MAX_ITERATIONS) {
    g_main_context_iteration(nullptr, FALSE);
    ++iterations;
  }
  // Reports more only when the cap stopped the loop while events were still pending.
  const bool more = iterations == MAX_ITERATIONS && gtk_events_pending() != FALSE;
  // Every pump releases a waiting watcher, even one that handled no GTK events.
  if (g_watch != nullptr) {
    std::lock_guard lock(g_watch->mutex);
    ++g_watch->pump_count;
    g_watch->pumped.notify_all();
  }
  return more;
}

void start_desktop_event_watch(void (*wake)()) {
  // There is at most one watcher at a time; repeated starts do nothing.
  if (!g_gtk_started || g_watch != nullptr || wake == nullptr) return;
  GdkDisplay* gdk = gdk_display_get_default();
  // Only an X11 GDK display has a connection descriptor to poll.
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  const int fd = ConnectionNumber(gdk_x11_display_get_xdisplay(gdk));
  auto* watch = new EventWatch;
  if (pipe(watch->stop_pipe) != 0) {
    delete watch;
    return;
  }
  watch->thread = start_named_thread("quarvex-x-watch", [watch, fd, wake] {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {watch->stop_pipe[0], POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, simply retries.
      if (poll(fds, 2, -1) < 0) continue;
      // Any event on the stop pipe ends the thread before it wakes the UI again.
      if (fds[1].revents != 0) return;
      std::unique_lock lock(watch->mutex);
      // The count is taken under the lock before wake, and pump raises it under the same lock. A
      // pump that runs between wake and wait is therefore seen when the wait starts.
      const std::uint64_t seen = watch->pump_count;
      wake();
      watch->pumped.wait(lock, [&] { return watch->stopping || watch->pump_count != seen; });
      if (watch->stopping) return;
    }
  });
  g_watch = watch;
}

void stop_desktop_event_watch() {
  if (g_watch == nullptr) return;
  {
    std::lock_guard lock(g_watch->mutex);
    // stopping releases a watcher parked in wait, and the pipe byte releases one blocked in poll.
    // The thread may be in either, so both are needed.
    g_watch->stopping = true;
    g_watch->pumped.notify_all();
  }
  const char byte = 0;
  [[maybe_unused]] const auto written = write(g_watch->stop_pipe[1], &byte, 1);
  // Joined before the pipe is closed, so the thread never polls a closed descriptor.
  g_watch->thread.join();
  close(g_watch->stop_pipe[0]);
  close(g_watch->stop_pipe[1]);
  delete g_watch;
  g_watch = nullptr;
}

}  // namespace quarvex
