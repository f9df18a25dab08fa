// Records exchanged between the web view host and the application's handler
// for intercepted requests of the front-end origin. Header-only so that the
// handler (which never touches the browser) can be built and tested alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace tavlo::webview {

struct WebResourceRequest {
  std::string URI;  // full URL in its https form
};

struct WebResourceResponse {
  std::string Content;
  int StatusCode = 0;
  std::string ReasonPhrase;
  // One "Name: value" line per header, CR LF between lines, none after the last.
  std::string Headers;
};

// No response and no error means "not handled": the request fails as if
// nothing had intercepted it.
using WebResourceHandler = std::function<Result<std::optional<WebResourceResponse>>(const WebResourceRequest&)>;

// Kinds of resources a filter applies to; only All is used.
enum class WebResourceContext { All = 0 };

}  // namespace tavlo::webview
