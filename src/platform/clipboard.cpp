// Clipboard text through GTK: GTK serves the selection in increments, so large texts work.
#include "platform/clipboard.h"

#include <string>

#include <gtk/gtk.h>

#include "platform/window_system.h"

namespace quarvex {

bool set_clipboard_text(std::string_view text) {
  if (!desktop_toolkit_started()) return false;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  // GTK copies the text; it needs a length in a gint.
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) return false;
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  pump_desktop_events();
  return true;
}

}  // namespace quarvex
