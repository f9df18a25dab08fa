// Opening a link with the user's default program through GIO: web and mail
// links by their own URI, local files through a file:// URI.
#include <gtk/gtk.h>

#include "app/links.h"
#include "base/quote.h"

namespace tavlo::app {

Error openShell(void* owner, const linkTarget& target) {
  if (target.value.find('\0') != std::string::npos) {
    return Error("encode link: link contains a NUL character");
  }
  std::string uri = target.value;
  if (target.local) {
    GError* err = nullptr;
    gchar* fileURI = g_filename_to_uri(target.value.c_str(), nullptr, &err);
    if (!fileURI) {
      Error e = Errorf("encode link: {}", err ? err->message : "invalid path");
      if (err) g_error_free(err);
      return e;
    }
    uri = fileURI;
    g_free(fileURI);
  }
  GdkDisplay* display = owner ? gtk_widget_get_display(GTK_WIDGET(owner)) : gdk_display_get_default();
  GdkAppLaunchContext* launch = display ? gdk_display_get_app_launch_context(display) : nullptr;
  GError* err = nullptr;
  const gboolean ok =
      g_app_info_launch_default_for_uri(uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &err);
  if (launch) g_object_unref(launch);
  if (ok) return {};
  // GLib's own words for a missing handler ("Operation not supported") do
  // not say what the user can do about it.
  const bool noHandler =
      err && err->domain == G_IO_ERROR && (err->code == G_IO_ERROR_NOT_SUPPORTED || err->code == G_IO_ERROR_NOT_FOUND);
  Error e = noHandler ? Errorf("open link: no application is set up to open {}: {}", Quote(target.value), err->message)
                      : Errorf("open link: {}", err ? err->message : "the link could not be opened");
  if (err) g_error_free(err);
  return e;
}

}  // namespace tavlo::app
