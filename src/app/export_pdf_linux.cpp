// PDF export: the exported HTML goes into a browser view of its own, kept in
// an offscreen window, and WebKit's print operation prints that view to a
// file with the "Print to File" printer. Printing the application's own view
// would print the whole window (tabs, editor, status bar); this view holds
// the document alone, runs no script from its markup and loads nothing but
// the HTML it was given.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "app/export.h"

namespace tavlo::app {

namespace {

// Width of the unshown view; the printed page lays the document out anew,
// this only has to be a sensible screen size for the page's first layout.
constexpr int kViewWidth = 900;
constexpr int kViewHeight = 1200;
// A page that has not loaded by then never will (a wedged web process).
constexpr guint kLoadTimeoutSeconds = 120;

struct PrintJob {
  std::string destination;
  std::string printed;  // the file the printer writes
  std::function<void(Error)> done;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint timeout = 0;
  bool loaded = false;
  bool finished = false;
  std::string failure;
};

// Ends the job once: the answer goes out, then the view and its window go
// in a later turn, after WebKit has left the signal that brought us here.
void finish(PrintJob* job, Error e) {
  if (job->finished) return;
  job->finished = true;
  if (job->timeout) g_source_remove(job->timeout);
  job->timeout = 0;
  if (!e)
    e = PlacePrintedPdf(job->printed, job->destination);
  else
    unlink(job->printed.c_str());
  job->done(e);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* job = static_cast<PrintJob*>(data);
        if (job->window) gtk_widget_destroy(job->window);
        delete job;
        return G_SOURCE_REMOVE;
      },
      job);
}

void onPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->failure = error && error->message ? error->message : "unknown error";
}

void onPrintFinished(WebKitPrintOperation* op, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  g_object_unref(op);
  if (!job->failure.empty()) return finish(job, Error("print to PDF: " + job->failure));
  finish(job, Error());
}

void print(PrintJob* job) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(job->printed.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  // A4 or Letter, as the locale's LC_PAPER says.
  GtkPaperSize* paper = gtk_paper_size_new(gtk_paper_size_get_default());
  gtk_print_settings_set_paper_size(settings, paper);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
  gtk_paper_size_free(paper);

  WebKitPrintOperation* op = webkit_print_operation_new(job->view);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  g_signal_connect(op, "failed", G_CALLBACK(onPrintFailed), job);
  g_signal_connect(op, "finished", G_CALLBACK(onPrintFinished), job);
  webkit_print_operation_print(op);
}

// Web fonts (KaTeX's, inlined) may still be decoding when the load ends; a
// page printed before they are ready prints math in a fallback font. The
// wait runs in a world of its own: the page's policy forbids its scripts.
void printWhenFontsAreReady(PrintJob* job) {
  webkit_web_view_call_async_javascript_function(
      job->view, "await document.fonts.ready; return true;", -1, nullptr, "tavlo-export", nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<PrintJob*>(data);
        // Without the answer the fonts are most likely there anyway: print.
        if (JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          g_object_unref(v);
        }
        if (!job->finished) print(job);
      },
      job);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  if (event != WEBKIT_LOAD_FINISHED || job->loaded || job->finished) return;
  job->loaded = true;
  if (job->timeout) g_source_remove(job->timeout);
  job->timeout = 0;
  printWhenFontsAreReady(job);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  finish(job, Error(std::string("print to PDF: load the document: ") + (error ? error->message : "failed")));
  return TRUE;
}

// The document is the HTML handed over, and stays it: links clicked or
// redirects attempted in the unshown view go nowhere.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !job->loaded) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean onLoadTimeout(gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->timeout = 0;
  finish(job, Error("print to PDF: the document did not load"));
  return G_SOURCE_REMOVE;
}

}  // namespace

void PrintHtmlToPdf(const std::string& html, const std::string& destination, std::function<void(Error)> done) {
  auto* job = new PrintJob;
  job->destination = destination;
  job->done = std::move(done);
  gchar* name = nullptr;
  GError* error = nullptr;
  const int fd = g_file_open_tmp("tavlo-export-XXXXXX.pdf", &name, &error);
  if (fd < 0) {
    Error e(std::string("print to PDF: create a temporary file: ") + (error ? error->message : "failed"));
    g_clear_error(&error);
    job->finished = true;
    job->done(e);
    delete job;
    return;
  }
  close(fd);
  job->printed = name;
  g_free(name);

  // Nothing of the view is kept: no cookies, caches or storage of the
  // exported page end up beside the application's own.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_auto_load_images(settings, TRUE);
  webkit_settings_set_print_backgrounds(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  job->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);

  job->window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(job->window), kViewWidth, kViewHeight);
  gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));
  gtk_widget_show_all(job->window);

  g_signal_connect(job->view, "load-changed", G_CALLBACK(onLoadChanged), job);
  g_signal_connect(job->view, "load-failed", G_CALLBACK(onLoadFailed), job);
  g_signal_connect(job->view, "decide-policy", G_CALLBACK(onDecidePolicy), job);
  job->timeout = g_timeout_add_seconds(kLoadTimeoutSeconds, onLoadTimeout, job);
  webkit_web_view_load_html(job->view, html.c_str(), "about:blank");
}

}  // namespace tavlo::app
