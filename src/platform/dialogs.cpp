// GTK file chooser dialogs, run modally on the UI thread.
#include "platform/dialogs.h"

#include <algorithm>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/desktop_open.h"
#include "platform/window_system.h"

namespace quarvex {
namespace {

// The folder picker's Select answers with an id of its own: on GTK's accept ids the chooser
// dialog checks a typed name first, and makes a folder of a name that names none (whatever
// gtk_file_chooser_set_create_folders says).
constexpr int FOLDER_CHOSEN = 1;

// What a chooser answers for `accepted` (a path the user chose); an accepted path that
// `acceptable` refuses keeps the dialog open.
struct ChooserAnswer {
  int accepted = GTK_RESPONSE_ACCEPT;
  bool (*acceptable)(const std::string&) = nullptr;
};

std::optional<std::string> run_chooser(GtkWidget* dialog, const ChooserAnswer& answer) {
  // Closing by the title bar only hides the dialog; it is destroyed below after its answer.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  std::optional<std::string> chosen;
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == answer.accepted) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name == nullptr) break;
    std::string path(name);
    g_free(name);
    if (answer.acceptable == nullptr || answer.acceptable(path)) {
      chosen = std::move(path);
      break;
    }
  }
  gtk_widget_destroy(dialog);
  // Without this the destroyed dialog stays on screen until the next GTK pump.
  pump_desktop_events();
  drop_queued_window_input();
  return chosen;
}

// Once mapped (the chooser picks its own default size while mapping), the dialog is kept within
// 80 % of its owner and centred on it.
void fit_to_owner(GtkWidget* dialog, gpointer data) {
  const auto* owner = static_cast<const GdkRectangle*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  width = std::min(width, std::max(480, owner->width * 4 / 5));
  height = std::min(height, std::max(360, owner->height * 4 / 5));
  gtk_window_resize(GTK_WINDOW(dialog), width, height);
  gtk_window_move(GTK_WINDOW(dialog), owner->x + (owner->width - width) / 2, owner->y + (owner->height - height) / 2);
}

// WM_TRANSIENT_FOR of the realized dialog names `owner`. GTK only links its own windows, so the
// owner is wrapped as a foreign window; an owner that no longer exists is skipped (the wrap
// traps the X error).
void attach_to_owner(GtkWidget* dialog, NativeWindow owner) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  if (owner == 0 || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(owner));
  if (foreign == nullptr) return;
  gdk_window_set_transient_for(gtk_widget_get_window(dialog), foreign);
  auto* frame = g_new0(GdkRectangle, 1);
  gdk_window_get_frame_extents(foreign, frame);
  g_object_set_data_full(G_OBJECT(dialog), "quarvex-owner-frame", frame, g_free);
  if (frame->width > 0 && frame->height > 0) g_signal_connect_after(dialog, "map", G_CALLBACK(fit_to_owner), frame);
  g_object_unref(foreign);
}

// A file chooser in the program's look, or none when GTK runs without a display.
GtkWidget* new_chooser(const std::string& title, GtkFileChooserAction action, const char* accept, int accepted,
                       bool dark) {
  GtkSettings* settings = desktop_toolkit_started() ? gtk_settings_get_default() : nullptr;
  if (settings == nullptr) return nullptr;
  // Process-wide, so it follows the program's look at every opening.
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  accept, accepted, nullptr);
  if (dialog == nullptr) return nullptr;
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // GTK makes only its own accept ids the default: Return in the name entry presses ours too.
  if (accepted != GTK_RESPONSE_ACCEPT) gtk_dialog_set_default_response(GTK_DIALOG(dialog), accepted);
  return dialog;
}

// Shows the chooser owned by `owner` and waits for the user's answer.
std::optional<std::string> ask(GtkWidget* dialog, NativeWindow owner, const ChooserAnswer& answer = {}) {
  gtk_widget_realize(dialog);
  attach_to_owner(dialog, owner);
  return run_chooser(dialog, answer);
}

}  // namespace

Result<std::optional<std::string>> pick_folder(const FolderPickerOptions& options) {
  GtkWidget* dialog =
      new_chooser(options.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", FOLDER_CHOSEN, options.dark);
  if (dialog == nullptr) return fail("The folder picker cannot open: the desktop toolkit has no display.");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The program only reads the file system: a typed name that is no folder (a prefix of some, as
  // the entry completes it) must not become a new empty one, nor be searched.
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  if (!options.start_dir.empty()) gtk_file_chooser_set_current_folder(chooser, options.start_dir.c_str());
  return ask(dialog, options.owner, {FOLDER_CHOSEN, is_existing_folder});
}

Result<std::optional<std::string>> save_file(const SaveDialogOptions& options) {
  GtkWidget* dialog = new_chooser(options.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", GTK_RESPONSE_ACCEPT, options.dark);
  if (dialog == nullptr) return fail("The save dialog cannot open: the desktop toolkit has no display.");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
  }
  return ask(dialog, options.owner);
}

}  // namespace quarvex
