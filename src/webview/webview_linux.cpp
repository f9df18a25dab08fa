// GTK 3 + WebKitGTK 4.1 implementation of the web view host.
//
// The front-end origin https://<host>/ cannot be intercepted by WebKitGTK, so
// it is served through the custom scheme "tavlo": navigation to a filtered
// https URL goes to tavlo://<host>/..., and each request of that scheme is
// turned back into its https form before the application's handler sees it.
// The scheme is registered as secure and CORS-enabled, which makes the page a
// secure context (module scripts, blob: workers, crypto.subtle).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/quote.h"
#include "webview/dispatch_queue.h"
#include "webview/webview.h"

namespace tavlo::webview {

namespace {

// Whether the machine has a GPU that GL can use: a DRM render node. Without
// one, GL is Mesa's software rasteriser, and WebKit's accelerated
// compositing only adds work: measured here, turning it off painted a
// document 1.4 s sooner after a start and kept the web process 170 MiB
// smaller. (WebDriver screenshots then wait for the page's next paint; the
// end-to-end harness gives them one.)
bool hasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

constexpr const char* kScheme = "tavlo";
constexpr std::string_view kHTTPS = "https://";

// The external channel: window.external.invoke(s) posts s to the host.
constexpr const char* kExternalScript = R"JS((function() {
  var channel = {invoke: function(s) { window.webkit.messageHandlers.external.postMessage(s); }};
  try { Object.defineProperty(window, 'external', {value: channel, configurable: true, writable: true}); }
  catch (e) { window.external = channel; }
})();)JS";

// The queue is shared with the idle sources that drain it, so that a source
// firing after the host is gone finds a stopped queue, not a dangling object.
gboolean drainQueue(gpointer data) {
  (*static_cast<std::shared_ptr<DispatchQueue>*>(data))->Drain();
  return G_SOURCE_REMOVE;
}

void freeQueueRef(gpointer data) {
  delete static_cast<std::shared_ptr<DispatchQueue>*>(data);
}

class GtkWebView;

// What the web context's scheme callback holds instead of the host: the
// context outlives the host (WebKit keeps it for callbacks in flight), so the
// host clears this link when it goes and later requests are refused.
struct SchemeLink {
  GtkWebView* host = nullptr;
};

class GtkWebView final : public WebView {
 public:
  bool create(const WebViewOptions& options);
  ~GtkWebView() override;

  void Run() override;
  void Terminate() override;
  void Destroy() override;
  void Dispatch(std::function<void()> fn) override;
  void Navigate(const std::string& url) override;
  void Init(const std::string& script) override;
  void Eval(const std::string& script) override;
  void settle(const BridgeReply& reply);
  static void onSettled(GObject* view, GAsyncResult* result, gpointer);
  void SetTitle(const std::string& title) override;
  Error Bind(const std::string& name, Binding binding) override;
  void SetWebResourceRequestedHandler(WebResourceHandler handler) override;
  Error AddWebResourceRequestedFilter(const std::string& pattern, WebResourceContext context) override;
  void* Window() override { return window_; }
  void* Browser() override { return view_; }
  void* Overlay() override { return overlay_; }

 private:
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer link);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onCreateAutomationView(WebKitAutomationSession*, gpointer self);

  void handleSchemeRequest(WebKitURISchemeRequest* request);
  // Whether an https URL lies under a registered filter (the bare origin too).
  bool filtered(std::string_view httpsURL) const;
  // Whether a URI the browser shows or goes to is the application's own page.
  bool ownPage(std::string_view uri) const;

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool debug_ = false;
  bool autofocus_ = false;
  bool running_ = false;
  SchemeLink* schemeLink_ = nullptr;  // owned by the web context

  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<DispatchQueue>();
  Bridge bridge_;
  mutable std::mutex mu_;  // guards handler_ and filters_
  WebResourceHandler handler_;
  std::vector<std::string> filters_;  // "https://host/" prefixes
};

bool GtkWebView::create(const WebViewOptions& options) {
  debug_ = options.Debug;
  autofocus_ = options.AutoFocus;

  WebKitWebsiteDataManager* data = nullptr;
  if (!options.DataPath.empty()) {
    data = webkit_website_data_manager_new("base-data-directory", options.DataPath.c_str(), "base-cache-directory",
                                           options.DataPath.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new(nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!context_) return false;

  schemeLink_ = new SchemeLink{this};
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkWebView::onSchemeRequest, schemeLink_,
                                         [](gpointer p) { delete static_cast<SchemeLink*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (options.Automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkWebView::onAutomationStarted), this);
  }

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::external", G_CALLBACK(&GtkWebView::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, "external");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.Debug);
  // Scripts reach the clipboard only with a user gesture or through the
  // permission request answered below, never silently.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (!hasRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, "is-controlled-by-automation",
                                       options.Automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (!view_) return false;
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebView::onPermissionRequest), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebView::onContextMenu), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::onDecidePolicy), this);

  const WindowOptions& wo = options.WindowOptions;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wo.Title.c_str());
  const int width = wo.Width ? static_cast<int>(wo.Width) : 640;
  const int height = wo.Height ? static_cast<int>(wo.Height) : 480;
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  // Frameless from the start: a window that is decorated when first mapped
  // and undecorated afterwards is placed by a reparenting window manager
  // with its frame, and the saved position creeps by the frame every run.
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  if (wo.X && wo.Y) {
    gtk_window_move(GTK_WINDOW(window_), *wo.X, *wo.Y);
  } else if (wo.Center) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (primary) {
      GdkRectangle screen;
      gdk_monitor_get_geometry(primary, &screen);
      gtk_window_move(GTK_WINDOW(window_), screen.x + (screen.width - width) / 2,
                      screen.y + (screen.height - height) / 2);
    }
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebView::onDestroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWebView::onFocusIn), this);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  Init(kExternalScript);
  return true;
}

GtkWebView::~GtkWebView() {
  queue_->Stop();
  // WebKit may keep the content manager, the view and the context alive
  // after the host: none of their callbacks may reach it any more.
  if (schemeLink_) schemeLink_->host = nullptr;
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) gtk_widget_destroy(window_);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, "external");
    g_object_unref(content_);
  }
  // The context stays: WebKit keeps using it from pending callbacks, and the
  // process ends soon after the host is gone.
}

void GtkWebView::Run() {
  running_ = true;
  gtk_main();
  running_ = false;
  queue_->Stop();
}

void GtkWebView::Terminate() {
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkWebView::Destroy() {
  if (window_) gtk_widget_destroy(window_);
}

void GtkWebView::Dispatch(std::function<void()> fn) {
  if (!queue_->Push(std::move(fn))) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, new std::shared_ptr<DispatchQueue>(queue_), freeQueueRef);
}

void GtkWebView::Navigate(const std::string& url) {
  if (!view_) return;
  std::string target = url;
  if (filtered(url)) target = std::string(kScheme) + "://" + url.substr(kHTTPS.size());
  webkit_web_view_load_uri(view_, target.c_str());
}

void GtkWebView::Init(const std::string& script) {
  if (!content_) return;
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user);
  webkit_user_script_unref(user);
}

void GtkWebView::Eval(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A result travels as a string argument of one fixed function and is parsed
// by JSON.parse. Evaluated as the text of a script, every 2 MiB window of a
// log was compiled as a new program: reads took a third longer, and the page
// held twice as much memory after a run of them.
constexpr std::string_view kSettleBody =
    "const call = window._rpc && window._rpc[id];\n"
    "if (!call) return;\n"
    "window._rpc[id] = undefined;\n"
    "if (ok) call.resolve(JSON.parse(payload)); else call.reject(payload);";

void GtkWebView::settle(const BridgeReply& reply) {
  if (!view_) return;
  // A GVariant string must be UTF-8; results are, but an error's message may
  // quote a name that is not. The script form takes any text.
  if (!g_utf8_validate(reply.Payload.data(), static_cast<gssize>(reply.Payload.size()), nullptr)) {
    Eval(ReplyScript(reply));
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // WebKit takes numbers and strings here, not booleans.
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(reply.ID)));
  g_variant_builder_add(&args, "{sv}", "ok", g_variant_new_int32(reply.OK ? 1 : 0));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(reply.Payload.c_str()));
  // WebKit only borrows the arguments and never sinks a floating variant, so
  // without a reference of our own every reply (a whole log window, say)
  // would stay in memory for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view_, kSettleBody.data(), static_cast<gssize>(kSettleBody.size()),
                                                 arguments, nullptr, nullptr, nullptr, &GtkWebView::onSettled, nullptr);
  g_variant_unref(arguments);
}

// A call the page never hears back from waits forever: say so.
void GtkWebView::onSettled(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    (void)std::fprintf(stderr, "tavlo: a bridge reply failed: %s\n", error->message);
    g_error_free(error);
  }
  if (value) g_object_unref(value);
}

void GtkWebView::SetTitle(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

Error GtkWebView::Bind(const std::string& name, Binding binding) {
  if (!binding.call && !binding.start) return Error("only functions can be bound");
  bridge_.Bind(name, std::move(binding));
  Init(StubScript(name));
  return {};
}

void GtkWebView::SetWebResourceRequestedHandler(WebResourceHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

Error GtkWebView::AddWebResourceRequestedFilter(const std::string& pattern, WebResourceContext) {
  if (!view_) return Error("web view is not initialized");
  std::string_view p = pattern;
  if (!p.starts_with(kHTTPS) || !p.ends_with("/*") || p.size() <= kHTTPS.size() + 2) {
    return Errorf("unsupported resource filter {}: only https://<host>/* can be intercepted", Quote(pattern));
  }
  std::lock_guard lock(mu_);
  filters_.emplace_back(p.substr(0, p.size() - 1));
  return {};
}

bool GtkWebView::filtered(std::string_view httpsURL) const {
  std::lock_guard lock(mu_);
  for (const auto& prefix : filters_) {
    if (httpsURL.starts_with(prefix)) return true;
    // The bare origin without its trailing slash.
    if (httpsURL == std::string_view(prefix).substr(0, prefix.size() - 1)) return true;
  }
  return false;
}

bool GtkWebView::ownPage(std::string_view uri) const {
  const std::string prefix = std::string(kScheme) + "://";
  if (uri.starts_with(prefix)) return filtered(std::string(kHTTPS) + std::string(uri.substr(prefix.size())));
  std::lock_guard lock(mu_);
  // A host that serves no page of its own shows whatever it was told to.
  return filters_.empty();
}

// The window shows the application and nothing else: whatever a document
// manages to put in the page, it cannot take the window to another site or
// open one (links go to the host's link handling instead).
gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      static_cast<GtkWebView*>(self)->ownPage(uri)) {
    return FALSE;
  }
  (void)std::fprintf(stderr, "tavlo: refused navigation to %s\n", uri ? uri : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWebView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<GtkWebView*>(self);
  // Only the application's own page speaks to the host.
  const char* shown = host->view_ ? webkit_web_view_get_uri(host->view_) : nullptr;
  if (!shown || !host->ownPage(shown)) {
    (void)std::fprintf(stderr, "tavlo: ignored a bridge message from %s\n", shown ? shown : "(no page)");
    return;
  }
  std::string text;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  // The reply runs in a later turn of the loop, after this event has
  // returned. A method that answers later sends from its own thread; the
  // queue drops the reply once the host is gone, so `host` is never reached
  // after that.
  host->bridge_.HandleReply(text, [host, queue = host->queue_](BridgeReply reply) {
    if (!queue->Push([host, reply = std::move(reply)] { host->settle(reply); })) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, new std::shared_ptr<DispatchQueue>(queue), freeQueueRef);
  });
}

void GtkWebView::onSchemeRequest(WebKitURISchemeRequest* request, gpointer link) {
  GtkWebView* host = static_cast<SchemeLink*>(link)->host;
  if (!host) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window is closed");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  host->handleSchemeRequest(request);
}

void GtkWebView::handleSchemeRequest(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kScheme) + "://";
  std::string https = uri.starts_with(prefix) ? std::string(kHTTPS) + uri.substr(prefix.size()) : uri;

  WebResourceHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  auto notHandled = [&] {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not served", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  if (!handler || !filtered(https)) return notHandled();

  auto result = handler(WebResourceRequest{https});
  if (!result.ok()) {
    (void)std::fprintf(stderr, "WebResourceRequested: handle %s: %s\n", Quote(https).c_str(),
                       result.error().message().c_str());
    return notHandled();
  }
  if (!result.value()) return notHandled();

  auto* body = new std::string(std::move(result.value()->Content));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(result.value()->StatusCode),
                                        result.value()->ReasonPhrase.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string_view block = result.value()->Headers;
  while (!block.empty()) {
    const size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string name(line.substr(0, colon)), value(line.substr(colon + 2));
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkWebView::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkWebView::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self) {
  return static_cast<GtkWebView*>(self)->debug_ ? FALSE : TRUE;
}

gboolean GtkWebView::onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkWebView*>(self);
  if (host->autofocus_ && host->view_ && !gtk_widget_has_focus(GTK_WIDGET(host->view_))) {
    // Only when nothing else inside the window (the find bar) holds focus.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(host->window_));
    if (!focus || focus == GTK_WIDGET(host->view_)) gtk_widget_grab_focus(GTK_WIDGET(host->view_));
  }
  return FALSE;
}

void GtkWebView::onDestroy(GtkWidget*, gpointer self) {
  auto* host = static_cast<GtkWebView*>(self);
  host->window_ = nullptr;
  host->overlay_ = nullptr;
  host->view_ = nullptr;
  // Like a destroyed top-level window, this ends a running loop.
  if (host->running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkWebView::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tavlo");
  webkit_application_info_set_version(info, 0, 2, 4);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWebView::onCreateAutomationView), self);
}

WebKitWebView* GtkWebView::onCreateAutomationView(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkWebView*>(self)->view_;
}

}  // namespace

Error OpenDisplay() {
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* name = g_getenv("DISPLAY");
  return Errorf("cannot open display {}", Quote(name ? name : ""));
}

std::unique_ptr<WebView> NewWithOptions(const WebViewOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto host = std::make_unique<GtkWebView>();
  if (!host->create(options)) return nullptr;
  return host;
}

}  // namespace tavlo::webview
