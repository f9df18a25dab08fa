/*
 * Measures the live GTK window for saving and answers whether a rectangle lies on a connected
 * monitor. WindowRestoreBounds needs a realised window. It gives nothing when the window is
 * unrealised or iconified, the monitor's work area when the window is maximised, and otherwise the
 * position and size GTK reports. IsRectVisible collects every monitor's geometry from the default
 * display and hands it to RectVisibleOn.
 */
#include <gtk/gtk.h>

#include <vector>

#include "window/window.h"

namespace tavlo::window {

std::optional<Rect> WindowRestoreBounds(webview::WebView& w) {
  if (!w.Window()) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(w.Window());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // The GdkWindow exists only once the widget is realised; before that there is no state to read.
  if (!gdk) return std::nullopt;
  const GdkWindowState state = gdk_window_get_state(gdk);
  // A minimised window has no bounds worth remembering.
  if (state & GDK_WINDOW_STATE_ICONIFIED) return std::nullopt;
  if (gtk_window_is_maximized(window)) {
    // A maximised window saves the work area of the monitor it is on, so it reopens covering that
    // monitor.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.width, area.height};
  }
  Rect r;
  gtk_window_get_position(window, &r.X, &r.Y);
  gtk_window_get_size(window, &r.Width, &r.Height);
  return r;
}

bool IsRectVisible(int x, int y, int width, int height) {
  // Placement is decided before the window exists; the display may not be
  // open yet.
  if (!gdk_display_get_default()) gtk_init_check(nullptr, nullptr);
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  std::vector<Rect> monitors;
  // The monitor count is read once; monitors attached during the loop are not seen.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    monitors.push_back(Rect{g.x, g.y, g.width, g.height});
  }
  return RectVisibleOn(Rect{x, y, width, height}, monitors);
}

}  // namespace tavlo::window
