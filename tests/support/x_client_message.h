// Client messages sent to windows as a window manager or another client would.
// Include after the test framework (Xlib's macros).
#pragma once
#include <X11/Xlib.h>

namespace quarvex::test_support {

inline void send_client_message(Display* d, Window to, Atom type, long l0, long l1 = 0, long l2 = 0, long l3 = 0,
                                long l4 = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = d;
  event.xclient.window = to;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(d, to, False, NoEventMask, &event);
  XFlush(d);
}

// The window manager's close: WM_DELETE_WINDOW, as a title bar's close button sends it.
inline void ask_to_close(Display* d, Window w) {
  send_client_message(d, w, XInternAtom(d, "WM_PROTOCOLS", False),
                      static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False)), CurrentTime);
}

}  // namespace quarvex::test_support
