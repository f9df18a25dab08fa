// The frameless window: an undecorated GtkWindow whose moves and resizes are
// started by the page through the window manager.
#include <gtk/gtk.h>

#include "window/window.h"

namespace tavlo::window {

namespace {

GtkWindow* windowOf(webview::WebView& w) {
  return w.Window() ? GTK_WINDOW(w.Window()) : nullptr;
}

struct ChromeState {
  std::function<void()> onClose;
};

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  // Copy first: the callback may end the loop and free nothing, but keep the
  // window alive whatever it does.
  auto onClose = static_cast<ChromeState*>(data)->onClose;
  if (onClose) onClose();
  return TRUE;
}

// The pointer's screen position, and whether button 1 is held down now.
bool pointerPosition(GtkWindow* window, int& x, int& y, bool* button1 = nullptr) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (button1) {
    GdkModifierType mask{};
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
    gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
    *button1 = (mask & GDK_BUTTON1_MASK) != 0;
  }
  return true;
}

std::optional<GdkWindowEdge> edgeOf(unsigned hit) {
  switch (hit) {
    case 10:
      return GDK_WINDOW_EDGE_WEST;
    case 11:
      return GDK_WINDOW_EDGE_EAST;
    case 12:
      return GDK_WINDOW_EDGE_NORTH;
    case 13:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case 14:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case 15:
      return GDK_WINDOW_EDGE_SOUTH;
    case 16:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case 17:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    default:
      return std::nullopt;
  }
}

}  // namespace

Error ApplyChrome(webview::WebView& w, int minWidth, int minHeight, std::function<void()> onClose) {
  GtkWindow* window = windowOf(w);
  if (!window) return Error("window handle is empty");
  auto* state = new ChromeState{std::move(onClose)};
  g_object_set_data_full(G_OBJECT(window), "tavlo-chrome", state,
                         [](gpointer p) { delete static_cast<ChromeState*>(p); });
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), state);

  GdkGeometry hints{};
  hints.min_width = minWidth;
  hints.min_height = minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  return {};
}

void Minimize(webview::WebView& w) {
  if (GtkWindow* window = windowOf(w)) gtk_window_iconify(window);
}

bool ToggleMaximized(webview::WebView& w) {
  GtkWindow* window = windowOf(w);
  if (!window) return false;
  if (!gtk_window_is_maximized(window)) {
    gtk_window_maximize(window);
    return true;
  }
  // GTK lays the browser out again by itself once the window is restored.
  gtk_window_unmaximize(window);
  return false;
}

void Drag(webview::WebView& w) {
  GtkWindow* window = windowOf(w);
  int x = 0, y = 0;
  bool pressed = false;
  // The bridge call arrives after the press that asked for it; when the
  // button is already up, a move started now would follow the pointer with
  // no button held and never end.
  if (!window || !pointerPosition(window, x, y, &pressed) || !pressed) return;
  gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
}

void Resize(webview::WebView& w, unsigned hit) {
  auto edge = edgeOf(hit);
  GtkWindow* window = windowOf(w);
  int x = 0, y = 0;
  bool pressed = false;
  // Same as a move: only while the button that started it is still down.
  if (!edge || !window || !pointerPosition(window, x, y, &pressed) || !pressed) return;
  gtk_window_begin_resize_drag(window, *edge, 1, x, y, gtk_get_current_event_time());
}

}  // namespace tavlo::window
