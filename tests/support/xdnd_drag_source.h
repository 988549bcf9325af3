// A drag source speaking XDND (version 5) for end-to-end tests: a window of its own offers
// text/uri-list, enters the target, moves over it, drops, serves the selection and waits for the
// target's XdndFinished, as a file manager does when a folder is dragged onto a window.
// Include after the test framework (Xlib's macros).
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/x_client_message.h"

namespace quarvex::test_support {

// Drops `uri_list` ("file:///path\r\n" lines) on `target` at (x, y) of the target window. True
// when the target accepted the drop and said it finished within `limit`.
inline bool xdnd_drop(Display* d, Window target, int x, int y, const std::string& uri_list,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const Atom enter = XInternAtom(d, "XdndEnter", False), position = XInternAtom(d, "XdndPosition", False);
  const Atom status = XInternAtom(d, "XdndStatus", False), drop = XInternAtom(d, "XdndDrop", False);
  const Atom finished = XInternAtom(d, "XdndFinished", False), leave = XInternAtom(d, "XdndLeave", False);
  const Atom selection = XInternAtom(d, "XdndSelection", False), copy = XInternAtom(d, "XdndActionCopy", False);
  const Atom uri_type = XInternAtom(d, "text/uri-list", False);
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, source, CurrentTime);
  int root_x = x, root_y = y;
  Window child = 0;
  XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);

  const long from = static_cast<long>(source);
  send_client_message(d, target, enter, from, 5L << 24, static_cast<long>(uri_type), 0, 0);
  send_client_message(d, target, position, from, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime,
                      static_cast<long>(copy));
  bool accepted = false, dropped = false, done = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < end) {
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
      accepted = (event.xclient.data.l[1] & 1) != 0;
      if (!accepted) break;
      send_client_message(d, target, drop, from, 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (event.type == SelectionRequest) {
      // The target asks for the list: put it on the requested property and say so.
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == uri_type) {
        XChangeProperty(d, request.requestor, request.property, uri_type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(d, request.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
      done = true;
    }
  }
  if (!dropped) send_client_message(d, target, leave, from, 0, 0, 0, 0);
  XDestroyWindow(d, source);
  XFlush(d);
  return accepted && done;
}

}  // namespace quarvex::test_support
