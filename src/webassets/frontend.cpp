/*
 * Serves the embedded front-end files from memory under the virtual origin. LoadFrom copies the
 * file list, sorts it into walk order and derives Version, FileCount and TotalBytes from it, and
 * every copy of the resulting Frontend shares that sorted list. HandleWebResource parses a request
 * URI, keeps only plain https requests for kHost, decodes the path segment by segment, maps it
 * through filePath to a "dist/" path and answers with that file's bytes and the type ContentType
 * gives it. The file views point into the caller's data, which must outlive every Frontend built
 * from it.
 */
#include "webassets/frontend.h"

#include <glib.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <map>

#include "base/path.h"

namespace tavlo::webassets {

namespace {

// Depth-first walk order: compare element by element, so that a directory's
// whole subtree sits where its name sorts among its siblings.
bool walkOrder(const EmbeddedFile& a, const EmbeddedFile& b) {
  // Compares one path element at a time. A plain string compare would put "dist/a.css" before
  // "dist/a/x", because '.' sorts below '/'. Here "a" and "a.css" are compared as whole elements,
  // so "a" and its subtree come first.
  std::string_view x = a.Path, y = b.Path;
  while (true) {
    const size_t i = x.find('/'), j = y.find('/');
    const std::string_view ex = x.substr(0, i), ey = y.substr(0, j);
    if (ex != ey) return ex < ey;
    if (i == std::string_view::npos || j == std::string_view::npos)
      return i == std::string_view::npos && j != std::string_view::npos;
    x = x.substr(i + 1);
    y = y.substr(j + 1);
  }
}

// Every response carries nosniff and no-store; the headers are joined by CRLF, with none after the
// last.
webview::WebResourceResponse respond(int status, std::string reason, const std::string& contentType, std::string body) {
  webview::WebResourceResponse r;
  r.Content = std::move(body);
  r.StatusCode = status;
  r.ReasonPhrase = std::move(reason);
  r.Headers = "Content-Type: " + contentType + "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
  return r;
}

webview::WebResourceResponse notFound() {
  return respond(404, "Not Found", "text/plain; charset=utf-8", "Not Found\n");
}

std::string range(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string(r.first, r.afterLast);
}

// Tells a part that is absent apart from one that is present but empty.
bool present(const UriTextRangeA& r) {
  return r.first != nullptr;
}

// Maps a decoded URL path to a file path under "dist", or nothing for 404.
std::optional<std::string> filePath(std::string_view p) {
  // No path, or a bare slash, serves the index page.
  if (p.empty() || p == "/") return std::string("dist/index.html");
  if (!p.starts_with('/')) return std::nullopt;
  std::string_view rest = p.substr(1);
  if (rest.empty() || rest.find('\\') != std::string_view::npos) return std::nullopt;
  // Elements are checked after percent-decoding, so "/a/%2e%2e/b" is refused like "/a/../b". An
  // empty element refuses "/a//b" and "/a/".
  std::string_view scan = rest;
  while (true) {
    const size_t slash = scan.find('/');
    const std::string_view element = scan.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    scan = scan.substr(slash + 1);
  }
  return "dist/" + std::string(rest);
}

}  // namespace

std::string ContentType(std::string_view p) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // The extension comes from the last element only: "dist/v1.2/app" has none and gets
  // octet-stream, while "dist/logo.PNG" is lowered to ".png".
  const size_t slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return g_ascii_tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

Result<Frontend> LoadFrom(std::span<const EmbeddedFile> files) {
  // Sorting a copy makes Version independent of the order the files are given in; stable_sort
  // keeps duplicate paths in their given order.
  auto sorted = std::make_shared<std::vector<EmbeddedFile>>(files.begin(), files.end());
  std::stable_sort(sorted->begin(), sorted->end(), walkOrder);
  if (sorted->empty()) return Error("embedded frontend is empty");

  Frontend f;
  // Each file's path and then its bytes feed one SHA-256 in walk order, and the first 16 hex
  // characters of the digest become Version.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  for (const auto& file : *sorted) {
    g_checksum_update(sum, reinterpret_cast<const guchar*>(file.Path.data()), static_cast<gssize>(file.Path.size()));
    g_checksum_update(sum, reinterpret_cast<const guchar*>(file.Data.data()), static_cast<gssize>(file.Data.size()));
    f.FileCount++;
    f.TotalBytes += static_cast<int64_t>(file.Data.size());
  }
  f.Version = std::string(g_checksum_get_string(sum)).substr(0, 16);
  g_checksum_free(sum);
  f.URL = std::string(kOrigin) + "/index.html";
  f.Files = std::move(sorted);
  return f;
}

Result<std::optional<webview::WebResourceResponse>> Frontend::HandleWebResource(
    const webview::WebResourceRequest& request) const {
  using Response = std::optional<webview::WebResourceResponse>;
  UriUriA uri;
  const char* error = nullptr;
  // The whole string, not up to a NUL byte: a URI holding one is invalid, and
  // must not be answered as the shorter URI before it.
  const char* first = request.URI.data();
  // A URI that does not parse is not handled: an empty optional and no error. After a successful
  // parse, Free releases the parsed members on every return.
  if (uriParseSingleUriExA(&uri, first, first + request.URI.size(), &error) != URI_SUCCESS) return Response();
  struct Free {
    UriUriA* u;
    ~Free() { uriFreeUriMembersA(u); }
  } freeUri{&uri};

  std::string scheme = range(uri.scheme);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return g_ascii_tolower(c); });
  // Only https with the host exactly kHost, no port and no user info is answered; everything else
  // is not handled.
  if (scheme != "https" || !present(uri.hostText) || range(uri.hostText) != kHost || present(uri.portText) ||
      present(uri.userInfo)) {
    return Response();
  }
  // A port separator with an empty port still makes the host differ.
  if (uri.hostText.afterLast && *uri.hostText.afterLast == ':') return Response();

  std::string decoded;
  for (UriPathSegmentA* seg = uri.pathHead; seg; seg = seg->next) {
    std::string element = range(seg->text);
    // Each segment is unescaped on its own, with '+' kept as is and line breaks untouched; the
    // query and fragment are ignored.
    const char* end = uriUnescapeInPlaceExA(element.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    element.resize(static_cast<size_t>(end - element.data()));
    decoded += '/';
    decoded += element;
  }

  auto file = filePath(decoded);
  if (!file) return Response(notFound());
  // This is a linear search for the exact path, so a directory such as "dist/assets" has no entry
  // and gets 404.
  for (const auto& f : *Files) {
    if (f.Path == *file) return Response(respond(200, "OK", ContentType(*file), std::string(f.Data)));
  }
  return Response(notFound());  // missing, or a directory
}

}  // namespace tavlo::webassets
