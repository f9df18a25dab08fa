// Native window services around the web view: the frameless window whose
// caption and buttons the page draws, placement measurements, the window
// icons, and the hooks that keep the browser's own zoom and shortcuts out of
// the way (with a native find bar the page can switch on).
//
// Everything here runs on the window thread and takes the web view host; a
// host without a window makes every operation do nothing (or fail, for the
// Apply/Enable calls).
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "base/error.h"
#include "webassets/frontend.h"
#include "webview/webview.h"
#include "window/placement.h"

namespace tavlo::window {

// Frame --------------------------------------------------------------------

// Removes the system frame, sets the minimum size, and routes the window
// manager's close request to onClose instead of closing.
Error ApplyChrome(webview::WebView& w, int minWidth, int minHeight, std::function<void()> onClose);
void Minimize(webview::WebView& w);
// Returns true when the call maximised the window.
bool ToggleMaximized(webview::WebView& w);
// Starts a window-manager move from the pointer position.
void Drag(webview::WebView& w);
// Starts a resize from an edge: 10 left, 11 right, 12 top, 13 top-left,
// 14 top-right, 15 bottom, 16 bottom-left, 17 bottom-right; other codes do nothing.
void Resize(webview::WebView& w, unsigned hit);

// Sizes are GTK logical pixels; GTK handles scaling.
inline void EnableDPIAwareness() {}

// Placement -----------------------------------------------------------------

// The bounds to remember: the outer rectangle, or the monitor's work area for a
// maximised window; nothing for a missing or minimised window.
std::optional<Rect> WindowRestoreBounds(webview::WebView& w);
// Whether the rectangle lies at least partly on a connected monitor.
bool IsRectVisible(int x, int y, int width, int height);

// Icons -----------------------------------------------------------------------

inline constexpr int kApplicationIcon = 1;
inline constexpr int kMarkdownIcon = 2;
inline constexpr int kLogIcon = 3;

// PNG renders of one icon set (16 to 256 pixels, smallest first); empty for an
// unknown set. Names are "<set>/<size>.png".
std::span<const webassets::EmbeddedFile> IconPNGs(int set);
Error ApplyIcon(webview::WebView& w, int set);

// Browser hooks -------------------------------------------------------------

Error DisableBrowserZoom(webview::WebView& w);
Error DisableBrowserAcceleratorKeys(webview::WebView& w);
// Ctrl+F and F3 open and drive the native find bar while enabled() is true;
// otherwise the page receives them.
Error EnableBrowserFindAccelerators(webview::WebView& w, std::function<bool()> enabled);
// Hides the find bar when the page turns browser find off.
void SyncBrowserFind(webview::WebView& w, bool enabled);
Error ConfigureNavigationCompleted(webview::WebView& w, std::function<void()> completed);
// The native title follows the page's title (see title.h).
Error FollowPageTitle(webview::WebView& w);

}  // namespace tavlo::window
