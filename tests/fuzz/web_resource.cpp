// Requests to the front-end origin with any URL. Only the exact origin is
// answered, and an answer is either a file of the embedded set with its own
// bytes or a 404.
#include <algorithm>
#include <string>

#include "fuzz_util.h"
#include "webassets/frontend.h"

namespace tw = tavlo::webassets;

namespace {

// The favicon bytes need an explicit length because a plain literal would end at its first NUL. A
// 200 answer must carry the Data of one of these entries, and one path holds a space.
constexpr tw::EmbeddedFile kFiles[] = {
    {"dist/index.html", "<!doctype html><title>t</title>"},
    {"dist/assets/app.js", "console.log(1)"},
    {"dist/assets/style.css", "body{}"},
    {"dist/assets/fonts/a b.woff2", "wOF2"},
    {"dist/favicon.ico", std::string_view("\0\0\1\0", 4)},
};

// Loads the frontend once, on first use. A failed load stops the run through FUZZ_CHECK, so no
// input is ever tried against an empty frontend.
const tw::Frontend& frontend() {
  static const tw::Frontend f = [] {
    tavlo::Result<tw::Frontend> loaded = tw::LoadFrom(kFiles);
    FUZZ_CHECK(loaded.ok(), "load: %s", loaded.error().message().c_str());
    return *loaded;
  }();
  return f;
}

// Lowercases ASCII letters so that the origin check accepts the scheme and host in any case. The
// cast to unsigned char keeps bytes above 0x7f inside tolower's allowed range.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlo::webview::WebResourceRequest request;
  request.URI.assign(reinterpret_cast<const char*>(data), size);

  auto answer = frontend().HandleWebResource(request);
  FUZZ_CHECK(answer.ok(), "handler failed: %s", answer.error().message().c_str());
  // An empty optional means the handler declined the request. Only an actual answer is held to the
  // origin and status rules.
  if (!answer->has_value()) return 0;
  const tavlo::webview::WebResourceResponse& r = **answer;

  const std::string uri = lower(request.URI);
  const std::string_view origin = "https://tavlo.local";
  FUZZ_CHECK(uri.starts_with(origin) && (uri.size() == origin.size() ||
                                         std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos),
             "answered a request of another origin: %s", request.URI.c_str());
  FUZZ_CHECK(r.StatusCode == 200 || r.StatusCode == 404, "status %d", r.StatusCode);
  if (r.StatusCode == 200) {
    // The content is compared with the bytes of every embedded file, not only the one the path
    // names. This proves that some embedded file was served.
    const bool known = std::any_of(std::begin(kFiles), std::end(kFiles),
                                   [&](const tw::EmbeddedFile& f) { return f.Data == r.Content; });
    FUZZ_CHECK(known, "served bytes of no embedded file for %s", request.URI.c_str());
  }
  return 0;
}
