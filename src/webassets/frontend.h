// The embedded front-end: the page's built files compiled into the program,
// their description for the start-up log, and the handler that answers the
// browser's requests for the front-end origin from memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "webview/web_resource.h"

namespace tavlo::webassets {

// Virtual host of the front-end origin; nothing is fetched from the network.
inline constexpr std::string_view kHost = "tavlo.local";
inline constexpr std::string_view kOrigin = "https://tavlo.local";

// One file of the embedded tree; Path is rooted at "dist", e.g. "dist/assets/app.js".
struct EmbeddedFile {
  std::string_view Path;
  std::string_view Data;
};

struct Frontend {
  std::string URL;      // kOrigin + "/index.html"
  std::string Version;  // first 8 bytes of the content's SHA-256, 16 hex digits
  int FileCount = 0;
  int64_t TotalBytes = 0;

  // Answers a request of the front-end origin: 200 with the file, 404 for
  // unknown or malformed paths, 500 when a file cannot be read; other origins
  // are not handled (no response, no error).
  Result<std::optional<webview::WebResourceResponse>> HandleWebResource(const webview::WebResourceRequest& r) const;

  // The files in walk order (depth first, names in ascending byte order).
  std::shared_ptr<const std::vector<EmbeddedFile>> Files;
};

// Describes a file set; the entry point uses Load for the embedded one.
Result<Frontend> LoadFrom(std::span<const EmbeddedFile> files);

// The tree compiled into the executable (tavlo_webassets_embedded).
Result<Frontend> Load();

// Content type by the path's extension, lower-cased; unknown types are
// "application/octet-stream".
std::string ContentType(std::string_view path);

}  // namespace tavlo::webassets
