// Message boxes as modal GtkMessageDialogs. Answers follow the values the
// commands compare against: 6 Yes, 7 No, anything else cancels.
#include <gtk/gtk.h>

#include <cstdio>

#include "app/application.h"

namespace tavlo::app {

namespace {
constexpr int kAnswerOK = 1;
constexpr int kAnswerCancel = 2;
}  // namespace

int MessageBox(void* owner, const std::string& text, const std::string& title, Buttons buttons, bool error,
               const Verbs& verbs) {
  // A text with a NUL cannot be shown; it is shown empty instead.
  const std::string shown = text.find('\0') == std::string::npos ? text : std::string();
  GtkWidget* dialog =
      gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL,
                             error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", shown.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  switch (buttons) {
    case Buttons::OK:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", kAnswerOK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAnswerOK);
      break;
    case Buttons::YesNo:
      // GNOME puts the safe answer first and the action last.
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), verbs.no, kAnswerNo, verbs.yes, kAnswerYes, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), verbs.defaultAnswer);
      break;
    case Buttons::YesNoCancel:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), verbs.no, kAnswerNo, verbs.cancel, kAnswerCancel, verbs.yes,
                             kAnswerYes, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), verbs.defaultAnswer);
      break;
  }
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer;
}

void ShowError(const Error& err) {
  if (!err) return;
  // Start-up failures also go to standard error: before a display exists it
  // is the only place they can be seen. If standard error is gone as well,
  // the box below is all that is left, so a failed write changes nothing.
  (void)std::fprintf(stderr, "%s\n", err.message().c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  MessageBox(nullptr, err.message(), "Tavlo \u2014 Error", Buttons::OK, true);
}

}  // namespace tavlo::app
