// Browser hooks: the page is an application, so the browser's own zoom and
// shortcuts stay out of its way. The one exception is find: while the page
// allows it, Ctrl+F and F3 drive a native find bar laid over the page.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "window/find_key.h"
#include "window/title.h"
#include "window/window.h"

namespace tavlo::window {

namespace {

// Null when the host has no browser widget; every public entry point below checks this before
// touching WebKit.
WebKitWebView* viewOf(webview::WebView& w) {
  return w.Browser() ? WEBKIT_WEB_VIEW(w.Browser()) : nullptr;
}

// Returned by the Enable, Configure and Follow calls whenever viewOf gives null or a needed window
// or overlay is absent.
Error missingBrowser() {
  return Error("web view instance is invalid: its browser is unavailable");
}

// Handler for notify::zoom-level. Any change, such as Ctrl+scroll setting 1.2, is set back to 1.0.
// The inequality check ends the loop: the notification caused by that reset sees 1.0 and does
// nothing.
void resetZoom(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// Keys WebKitGTK acts on by itself without the page asking: F7 toggles caret
// browsing. Reload, print and zoom have no built-in bindings in the engine.
gboolean swallowEngineKeys(GtkWidget*, GdkEventKey* event, gpointer) {
  // TRUE stops the event at the window so it never reaches the web view, whatever modifiers are
  // held; every other key propagates.
  return event->keyval == GDK_KEY_F7 ? TRUE : FALSE;
}

// Owned by the window. The browser and its find controller can outlive the
// window (WebKit and an automation session hold references), so the bar
// holds the view weakly and keeps its own reference to the controller, whose
// handlers it disconnects when it goes.
struct FindBar {
  // Asked on every Ctrl+F or F3; an empty function counts as disabled.
  std::function<bool()> enabled;
  WebKitWebView* view = nullptr;  // weak: null once the browser is gone
  // A reference of the bar's own, taken in buildFindBar and dropped in the destructor.
  WebKitFindController* finder = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* status = nullptr;

  // The weak-pointer registration is removed first so GObject no longer writes into this object's
  // field. Handlers that carry this as data are disconnected before the unref, so a controller
  // that lives on never calls into a deleted bar.
  ~FindBar() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    if (finder) {
      g_signal_handlers_disconnect_by_data(finder, this);
      g_object_unref(finder);
    }
  }

  WebKitFindController* controller() const { return finder; }

  // Selecting the whole query lets a second Ctrl+F replace the previous search just by typing.
  void show() {
    gtk_widget_show(box);
    gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  }
  // The early return makes repeated calls from findKey, SyncBrowserFind or the close button
  // harmless; the search ends and focus moves only once per close.
  void hide() {
    if (!gtk_widget_get_visible(box)) return;
    webkit_find_controller_search_finish(controller());
    gtk_label_set_text(GTK_LABEL(status), "");
    gtk_widget_hide(box);
    // view is null once the browser is finalized; focus then stays where GTK leaves it.
    if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  // Runs on every search-changed from the entry. An empty query ends the search and clears the
  // count instead of searching for nothing.
  void search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (!text || !*text) {
      webkit_find_controller_search_finish(controller());
      gtk_label_set_text(GTK_LABEL(status), "");
      return;
    }
    const guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    // G_MAXUINT places no cap on matches. Results come back through signals: counted-matches
    // reaches onCounted, and a miss reaches onNotFound.
    webkit_find_controller_search(controller(), text, options, G_MAXUINT);
    webkit_find_controller_count_matches(controller(), text, options, G_MAXUINT);
  }
  // Stepping a hidden bar only opens it and keeps the last query, so F3, Enter or a button never
  // moves through highlights the user cannot see.
  void step(bool backwards) {
    if (!gtk_widget_get_visible(box)) {
      show();
      return;
    }
    if (backwards) {
      webkit_find_controller_search_previous(controller());
    } else {
      webkit_find_controller_search_next(controller());
    }
  }
};

// Gathers every keyval the pressed hardware key yields across all groups and levels, and whether
// any key in the keymap yields a Latin f, and lets IsPhysicalF decide. On a Russian-only keymap,
// keycode 41 yields Cyrillic letters and no key yields f, so the keycode alone decides.
bool physicalF(GtkWidget* widget, const GdkEventKey* event) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
  std::vector<uint32_t> produced;
  guint* keyvals = nullptr;
  gint n = 0;
  // When the lookup fails, produced stays empty and only keymapHasF and the keycode count.
  if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, nullptr, &keyvals, &n)) {
    produced.assign(keyvals, keyvals + n);
    g_free(keyvals);
  }
  GdkKeymapKey* keys = nullptr;
  // n is reused here. Only whether any entry exists matters, so the key array is freed unread.
  const bool keymapHasF = gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_f, &keys, &n) && n > 0;
  g_free(keys);
  return IsPhysicalF(event->hardware_keycode, produced, keymapHasF);
}

// Connected to the window's key-press-event, so it runs before the web view gets the key.
gboolean findKey(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* bar = static_cast<FindBar*>(data);
  // Only the modifiers GTK counts for accelerators are kept, so lock states do not stop the Ctrl
  // test.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Ctrl+Alt+F is not find; Ctrl+Shift+F still opens the bar.
  const bool ctrlF = (mods & GDK_CONTROL_MASK) && !(mods & GDK_MOD1_MASK) && physicalF(widget, event);
  const bool f3 = event->keyval == GDK_KEY_F3;
  if (!ctrlF && !f3) return FALSE;
  // When find is off, an open bar is closed as well, and FALSE passes the key on to the page.
  if (!bar->enabled || !bar->enabled()) {
    bar->hide();
    return FALSE;
  }
  if (ctrlF) {
    bar->show();
  } else {
    // Shift+F3 steps backwards and plain F3 steps forwards.
    bar->step((mods & GDK_SHIFT_MASK) != 0);
  }
  return TRUE;
}

// Connected to the entry. Escape and Enter are consumed; every other key returns FALSE so the
// entry still types it.
gboolean entryKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* bar = static_cast<FindBar*>(data);
  if (event->keyval == GDK_KEY_Escape) {
    bar->hide();
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    bar->step((event->state & GDK_SHIFT_MASK) != 0);
    return TRUE;
  }
  return FALSE;
}

// A count of 1 gives "1 match"; any other count, 0 included, gives "N matches".
void onCounted(WebKitFindController*, guint count, gpointer data) {
  auto* bar = static_cast<FindBar*>(data);
  const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
  gtk_label_set_text(GTK_LABEL(bar->status), text.c_str());
}

void onNotFound(WebKitFindController*, gpointer data) {
  gtk_label_set_text(GTK_LABEL(static_cast<FindBar*>(data)->status), "No matches");
}

// Buttons cannot take focus, so clicking one leaves typing in the entry.
GtkWidget* iconButton(const char* icon, const char* tooltip) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(b, tooltip);
  gtk_widget_set_can_focus(b, FALSE);
  return b;
}

// Expects viewOf(w) to be non-null, which EnableBrowserFindAccelerators checks. The weak pointer
// sets bar->view to null when the view is finalized. The caller takes ownership of the returned
// heap object.
FindBar* buildFindBar(webview::WebView& w, std::function<bool()> enabled) {
  auto* bar = new FindBar;
  bar->enabled = std::move(enabled);
  bar->view = viewOf(w);
  g_object_add_weak_pointer(G_OBJECT(bar->view), reinterpret_cast<gpointer*>(&bar->view));
  bar->finder = WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(bar->view)));
  bar->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(bar->box, "tavlo-find-bar");
  gtk_style_context_add_class(gtk_widget_get_style_context(bar->box), "background");
  // End and start alignment pins the bar to the overlay's top right corner instead of stretching
  // it.
  gtk_widget_set_halign(bar->box, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->box, GTK_ALIGN_START);
  // Below the page's title bar (36 px) and tab strip (35 px), so that the
  // view switcher stays reachable while the bar is open.
  gtk_widget_set_margin_top(bar->box, 77);
  gtk_widget_set_margin_end(bar->box, 16);
  bar->entry = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), 24);
  bar->status = gtk_label_new("");
  GtkWidget* previous = iconButton("go-up-symbolic", "Previous match (Shift+F3)");
  GtkWidget* next = iconButton("go-down-symbolic", "Next match (F3)");
  GtkWidget* close = iconButton("window-close-symbolic", "Close (Escape)");
  // Packed left to right: query, match count, previous, next, close.
  for (GtkWidget* child : {bar->entry, bar->status, previous, next, close}) {
    gtk_box_pack_start(GTK_BOX(bar->box), child, FALSE, FALSE, 0);
  }
  gtk_container_set_border_width(GTK_CONTAINER(bar->box), 4);

  // The swapped connections pass bar as the first argument, so each lambda takes a FindBar*
  // directly. Unary + turns a captureless lambda into the plain function pointer that G_CALLBACK
  // needs.
  g_signal_connect_swapped(bar->entry, "search-changed", G_CALLBACK(+[](FindBar* b) { b->search(); }), bar);
  g_signal_connect(bar->entry, "key-press-event", G_CALLBACK(entryKey), bar);
  g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](FindBar* b) { b->step(true); }), bar);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* b) { b->step(false); }), bar);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* b) { b->hide(); }), bar);
  // The destructor disconnects these two by their data; the widget handlers go away together with
  // the widgets.
  g_signal_connect(bar->controller(), "counted-matches", G_CALLBACK(onCounted), bar);
  g_signal_connect(bar->controller(), "failed-to-find-text", G_CALLBACK(onNotFound), bar);

  gtk_overlay_add_overlay(GTK_OVERLAY(w.Overlay()), bar->box);
  // Children visible once; the bar itself stays out of the window's show_all.
  gtk_widget_show_all(bar->box);
  gtk_widget_set_no_show_all(bar->box, TRUE);
  gtk_widget_hide(bar->box);
  return bar;
}

// The window comes in as data. FollowPageTitle connects with g_signal_connect_object, so the
// handler is dropped when the window is destroyed.
void onTitleChanged(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), WindowTitleFor(title ? title : "").c_str());
}

// Only WEBKIT_LOAD_FINISHED runs the callback, once for each finished load; the started,
// redirected and committed events pass by.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

// The zoom is reset once now and again after every later change.
Error DisableBrowserZoom(webview::WebView& w) {
  WebKitWebView* view = viewOf(w);
  if (!view) return missingBrowser();
  webkit_web_view_set_zoom_level(view, 1.0);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(resetZoom), nullptr);
  return {};
}

Error DisableBrowserAcceleratorKeys(webview::WebView& w) {
  if (!viewOf(w) || !w.Window()) return missingBrowser();
  // On the window, so the key is gone before the browser sees it.
  g_signal_connect(w.Window(), "key-press-event", G_CALLBACK(swallowEngineKeys), nullptr);
  return {};
}

// The window owns the bar through its object data, and the destroy notify deletes the bar when the
// window is finalized. The key handler is attached to the window, so it sees Ctrl+F before the
// page does.
Error EnableBrowserFindAccelerators(webview::WebView& w, std::function<bool()> enabled) {
  if (!viewOf(w) || !w.Window() || !w.Overlay()) return missingBrowser();
  FindBar* bar = buildFindBar(w, std::move(enabled));
  g_object_set_data_full(G_OBJECT(w.Window()), "tavlo-find-bar", bar,
                         [](gpointer p) { delete static_cast<FindBar*>(p); });
  g_signal_connect(w.Window(), "key-press-event", G_CALLBACK(findKey), bar);
  return {};
}

// Only a switch to disabled acts. Enabling shows nothing; the next Ctrl+F does. The lookup gives
// null when EnableBrowserFindAccelerators never ran for this window.
void SyncBrowserFind(webview::WebView& w, bool enabled) {
  if (enabled || !w.Window()) return;
  auto* bar = static_cast<FindBar*>(g_object_get_data(G_OBJECT(w.Window()), "tavlo-find-bar"));
  if (bar) bar->hide();
}

Error ConfigureNavigationCompleted(webview::WebView& w, std::function<void()> completed) {
  WebKitWebView* view = viewOf(w);
  if (!view) return missingBrowser();
  // The heap copy lives as the view's object data and is deleted when the view is finalized, so
  // the pointer handed to onLoadChanged stays valid for as long as the view can emit.
  auto* fn = new std::function<void()>(std::move(completed));
  g_object_set_data_full(G_OBJECT(view), "tavlo-navigation-completed", fn,
                         [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), fn);
  return {};
}

Error FollowPageTitle(webview::WebView& w) {
  WebKitWebView* view = viewOf(w);
  if (!view || !w.Window()) return missingBrowser();
  g_signal_connect_object(view, "notify::title", G_CALLBACK(onTitleChanged), w.Window(), GConnectFlags(0));
  return {};
}

}  // namespace tavlo::window
