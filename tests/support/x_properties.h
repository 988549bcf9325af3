// Text properties of X windows as the tests read them.
// Include after the test framework (Xlib's macros).
#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "support/polling.h"

namespace quarvex::test_support {

// A window's 8-bit property `name` as text; empty where it is not set.
inline std::string text_property(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data != nullptr) {
    if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return text;
}

// The same once it is set at all: a toolkit's own window (a file dialog) can be found by its
// title a moment before the toolkit sets its other properties. Empty after a guard of seconds.
inline std::string text_property_once_set(Display* d, Window w, const char* name) {
  std::string text;
  wait_until([&] { return !(text = text_property(d, w, name)).empty(); }, std::chrono::seconds(10));
  return text;
}

}  // namespace quarvex::test_support
