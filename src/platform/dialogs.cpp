// GTK file chooser dialogs, run modally on the UI thread.
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include "platform/window_system.h"

namespace quarvex {
namespace {

std::optional<std::string> run_chooser(GtkWidget* dialog) {
  // Closing by the title bar only hides the dialog; it is destroyed below after its answer.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  // Without this the destroyed dialog stays on screen until the next GTK pump.
  pump_desktop_events();
  return chosen;
}

}  // namespace

std::optional<std::string> pick_folder(const std::string& start_dir, const std::string& title) {
  if (!desktop_toolkit_started()) return std::nullopt;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  if (!start_dir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_dir.c_str());
  return run_chooser(dialog);
}

std::optional<std::string> save_file(const std::string& title, const std::string& start_dir,
                                     const std::string& suggested_name,
                                     const std::vector<FileFilter>& filters) {
  if (!desktop_toolkit_started()) return std::nullopt;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!start_dir.empty()) gtk_file_chooser_set_current_folder(chooser, start_dir.c_str());
  if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
  }
  return run_chooser(dialog);
}

}  // namespace quarvex
