// The web view host: one top-level window holding the browser, its event
// loop, and a way to run work on the window thread from any thread.
//
// The application sees the host only through `WebView`. The thread that
// creates it is the window thread: it runs the loop, every bridge call, every
// browser callback and every function queued with `Dispatch`. `Dispatch` is
// the only operation meant for other threads. The script bridge (`Bind`) and
// the interception of the front-end origin (`SetWebResourceRequestedHandler`,
// `AddWebResourceRequestedFilter`) are operations of the same object.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "webview/bridge.h"
#include "webview/web_resource.h"

namespace tavlo::webview {

struct WindowOptions {
  std::string Title;
  unsigned Width = 0;   // 0 means 640
  unsigned Height = 0;  // 0 means 480
  unsigned IconId = 0;
  bool Center = false;      // centre on the primary monitor when no position is given
  std::optional<int> X, Y;  // used only when both are present
};

struct WebViewOptions {
  void* Window = nullptr;   // ignored
  bool Debug = false;       // default context menus and the inspector
  std::string DataPath;     // browser data folder; empty: the engine's default
  bool AutoFocus = false;   // focus the page whenever the window is activated
  bool Automation = false;  // allow a WebDriver session to control this view
  webview::WindowOptions WindowOptions;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // Runs the loop until Terminate; window thread only.
  virtual void Run() = 0;
  // Ends the loop; the window stays.
  virtual void Terminate() = 0;
  // Closes the window; after Run has returned nothing runs any more.
  virtual void Destroy() = 0;
  // Queues fn to run on the window thread in a later turn of the loop, in
  // call order. Functions queued after the loop has ended never run.
  virtual void Dispatch(std::function<void()> fn) = 0;

  virtual void Navigate(const std::string& url) = 0;
  // Adds a script that runs at the start of every later document.
  virtual void Init(const std::string& script) = 0;
  // Runs a script in the current document; the result is not awaited.
  virtual void Eval(const std::string& script) = 0;
  virtual void SetTitle(const std::string& title) = 0;

  // Publishes `window[name]` in every document created afterwards.
  virtual Error Bind(const std::string& name, Binding binding) = 0;

  virtual void SetWebResourceRequestedHandler(WebResourceHandler handler) = 0;
  // Routes requests matching "<origin>/*" to the handler.
  virtual Error AddWebResourceRequestedFilter(const std::string& pattern, WebResourceContext context) = 0;

  // The top-level window (a GtkWindow* on Linux) and the browser widget
  // (a WebKitWebView*); null once the window is gone.
  virtual void* Window() = 0;
  virtual void* Browser() = 0;
  // The overlay that holds the browser; native widgets such as the find bar
  // are added on top of the page through it (a GtkOverlay* on Linux).
  virtual void* Overlay() = 0;
};

// Opens the display the window will use; fails when there is none.
Error OpenDisplay();

// Creates the window and the browser; nothing when the browser cannot be
// created. Must be called on the thread that will run the loop.
std::unique_ptr<WebView> NewWithOptions(const WebViewOptions& options);

}  // namespace tavlo::webview
