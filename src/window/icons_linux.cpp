/*
 * Turns one embedded icon set into the GTK window's icon list. The embedded icon files are read as
 * consecutive sets of six sizes, set 1 first. IconPNGs slices one set out of that sequence.
 * ApplyIcon decodes each PNG from memory, skips any that fail to decode, and fails only when none
 * of them decode.
 */
#include <gtk/gtk.h>

#include "window/window.h"

namespace tavlo::embedded {
std::span<const webassets::EmbeddedFile> iconFiles();
}

namespace tavlo::window {

namespace {
constexpr size_t kSizesPerSet = 6;  // 16, 32, 48, 64, 128, 256
}

std::span<const webassets::EmbeddedFile> IconPNGs(int set) {
  auto all = embedded::iconFiles();
  // Set n takes entries 6(n-1) to 6n-1, so set 2 needs at least 12 files; set 0, negative sets and
  // sets past the end give an empty span.
  if (set < 1 || static_cast<size_t>(set) * kSizesPerSet > all.size()) return {};
  return all.subspan(static_cast<size_t>(set - 1) * kSizesPerSet, kSizesPerSet);
}

Error ApplyIcon(webview::WebView& w, int set) {
  if (!w.Window()) return Error("window handle is empty");
  auto pngs = IconPNGs(set);
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png.Data.data(), static_cast<gssize>(png.Data.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (pixbuf) icons = g_list_append(icons, pixbuf);
  }
  // Also reached for an unknown set, whose span is empty.
  if (!icons) return Error("load application icon resource");
  gtk_window_set_icon_list(GTK_WINDOW(w.Window()), icons);
  g_list_free_full(icons, g_object_unref);
  return {};
}

}  // namespace tavlo::window
