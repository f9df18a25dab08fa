// The context menu as a GtkMenu popped up at the pointer. The call waits in a
// nested loop until the menu has closed, so the window keeps drawing and
// handling input while no other bridge call is answered.
#include <gtk/gtk.h>

#include "window/context_menu.h"

namespace tavlo::window {

namespace {

struct MenuRun {
  GMainLoop* loop = nullptr;
  uintptr_t chosen = 0;
};

// Each menu item points at its entry in the caller's item list, which lives
// until the menu is destroyed.
void onActivate(GtkMenuItem* item, gpointer data) {
  const auto* chosen = static_cast<const contextMenuItem*>(g_object_get_data(G_OBJECT(item), "tavlo-menu-item"));
  if (chosen) static_cast<MenuRun*>(data)->chosen = chosen->id;
}

// GTK deactivates the menu before it activates the chosen item; the loop ends
// a turn later so that the choice is recorded first.
// The idle source holds its own reference to the loop, never to the caller's
// stack.
void onDeactivate(GtkMenuShell*, gpointer data) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(static_cast<MenuRun*>(data)->loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

}  // namespace

std::string ReadPrimarySelection(void* owner) {
  GtkWidget* window = owner ? GTK_WIDGET(owner) : nullptr;
  GtkClipboard* primary = gtk_clipboard_get_for_display(
      window ? gtk_widget_get_display(window) : gdk_display_get_default(), GDK_SELECTION_PRIMARY);
  gchar* text = primary ? gtk_clipboard_wait_for_text(primary) : nullptr;
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

Result<std::string> ShowContextMenu(void* owner, ContextMenuOptions options) {
  GtkWidget* window = owner ? GTK_WIDGET(owner) : nullptr;
  options.CanPaste = false;
  if (options.Editable) {
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(
        window ? gtk_widget_get_display(window) : gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    options.CanPaste = clipboard && gtk_clipboard_wait_is_text_available(clipboard);
  }
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk) return Error("get context menu position");
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Error("get context menu position");
  int x = 0, y = 0;
  gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);

  // The menu is a GTK window of its own: it takes the dark variant of the
  // theme while it is up when the page is dark, and the setting goes back
  // afterwards for the dialogs.
  GtkSettings* settings = gtk_settings_get_for_screen(gdk_window_get_screen(gdk));
  gboolean preferredDark = FALSE;
  if (settings) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferredDark, nullptr);
    g_object_set(settings, "gtk-application-prefer-dark-theme", options.Dark ? TRUE : FALSE, nullptr);
  }

  MenuRun run;
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  const std::vector<contextMenuItem> items = contextMenuItems(options);
  for (const contextMenuItem& item : items) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.separator) {
      gtk_widget_set_sensitive(w, item.enabled);
      // GObject data is untyped; the handler only reads through the pointer.
      g_object_set_data(G_OBJECT(w), "tavlo-menu-item", const_cast<contextMenuItem*>(&item));
      g_signal_connect(w, "activate", G_CALLBACK(onActivate), &run);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  run.loop = g_main_loop_new(nullptr, FALSE);
  const gulong deactivate = g_signal_connect(menu, "deactivate", G_CALLBACK(onDeactivate), &run);

  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // Without a pointer grab the menu does not stay up; nothing was chosen.
  if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);

  g_signal_handler_disconnect(menu, deactivate);
  g_main_loop_unref(run.loop);
  gtk_menu_detach(GTK_MENU(menu));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  if (settings) g_object_set(settings, "gtk-application-prefer-dark-theme", preferredDark, nullptr);
  return contextMenuWord(run.chosen);
}

}  // namespace tavlo::window
