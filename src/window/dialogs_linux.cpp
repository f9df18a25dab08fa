// File dialogs as GtkFileChooserDialogs run on the window thread. The
// chooser's own overwrite question is not used: it only sees the name as
// typed, while the name that is finally written may have the default
// extension added, so the question is asked here about the final name.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "base/path.h"
#include "window/dialogs.h"

namespace tavlo::window {

namespace {

struct Confirm {
  const DialogOptions* options;
};

gboolean admits(const GtkFileFilterInfo* info, gpointer data) {
  const char* name = info->display_name ? info->display_name : info->filename;
  return name && FilterAdmits(*static_cast<const FileFilter*>(data), name);
}

// The question Windows asks before replacing a file, with its title.
bool confirmReplace(GtkWindow* parent, const std::string& file) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO,
                                          "%s already exists.\nDo you want to replace it?", path::Base(file).c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Confirm Save As");
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
  const int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return answer == GTK_RESPONSE_YES;
}

// Runs before gtk_dialog_run's own handler: a refused replacement keeps the
// chooser open, as the Windows dialog does.
void onResponse(GtkDialog* dialog, int response, gpointer data) {
  if (response != GTK_RESPONSE_ACCEPT) return;
  const DialogOptions& options = *static_cast<Confirm*>(data)->options;
  gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!chosen) return;
  const std::string final = withDefaultExtension(chosen, options.defaultExtension);
  g_free(chosen);
  if (!g_file_test(final.c_str(), G_FILE_TEST_EXISTS)) return;
  if (g_file_test(final.c_str(), G_FILE_TEST_IS_DIR) || !confirmReplace(GTK_WINDOW(dialog), final)) {
    g_signal_stop_emission_by_name(dialog, "response");
  }
}

void trace(const DialogLogFunc& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace

DialogResult fileDialog(void* owner, const DialogOptions& options, const DialogLogFunc& log) {
  const char* function = options.save ? "gtk_file_chooser_dialog(save)" : "gtk_file_chooser_dialog(open)";
  GtkWindow* parent = owner ? GTK_WINDOW(owner) : nullptr;
  // A text holding a NUL cannot be shown; the dialog goes without it.
  auto shown = [](const std::string& s) { return s.find('\0') == std::string::npos ? s : std::string(); };
  const std::string title = shown(options.title);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, options.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, options.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  // Chosen files stay out of the recent-files list.
  g_object_set(gtk_widget_get_settings(dialog), "gtk-recent-files-enabled", FALSE, nullptr);

  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, admits, const_cast<FileFilter*>(&f), nullptr);
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  const std::string suggested = shown(options.suggested);
  if (options.save && !suggested.empty()) {
    if (suggested.find('/') != std::string::npos) {
      gtk_file_chooser_set_current_folder(chooser, path::Dir(suggested).c_str());
    }
    gtk_file_chooser_set_current_name(chooser, path::Base(suggested).c_str());
  }
  Confirm confirm{&options};
  if (options.save) g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &confirm);

  trace(log, fmt::format("native dialog call: function={} owner={} filters={} title={}", function,
                         reinterpret_cast<uintptr_t>(owner), options.filters.size(), title));
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  trace(log, fmt::format("native dialog return: function={} result={}", function, response));

  DialogResult r;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    if (chosen) {
      r.path = options.save ? withDefaultExtension(chosen, options.defaultExtension) : std::string(chosen);
      g_free(chosen);
    } else {
      // The chooser is local-only; a choice it cannot name as a file is a
      // failure, not a cancel.
      trace(log, fmt::format("native dialog extended error: function={} code=no local file", function));
      r.error = Error("GTK file dialog failed: the choice is not a local file");
    }
  } else {
    trace(log, fmt::format("native dialog extended error: function={} code=0x0", function));
    r.cancelled = true;
  }
  gtk_widget_destroy(dialog);
  return r;
}

DialogResult SelectMarkdownFile(void* owner, const DialogLogFunc& log) {
  return fileDialog(owner, markdownDialog(false, {}), log);
}

DialogResult SaveMarkdownFile(void* owner, const std::string& suggested, const DialogLogFunc& log) {
  return fileDialog(owner, markdownDialog(true, suggested), log);
}

DialogResult SaveLogFile(void* owner, const std::string& suggested, const DialogLogFunc& log) {
  return fileDialog(owner, logDialog(suggested), log);
}

DialogResult SaveLinkFile(void* owner, const std::string& suggested, const DialogLogFunc& log) {
  return fileDialog(owner, linkDialog(suggested), log);
}

}  // namespace tavlo::window
