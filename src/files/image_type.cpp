/*
 * Decides whether a file may be served as an image and under which media type. imageMediaType
 * takes the type from the lower-cased extension via the built-in table or SystemMediaType,
 * normalizes it with parseMediaType and requires an image/ type. The content must then match an
 * image signature in sniffImageType or, for image/svg+xml only, have svg as its first XML element
 * according to isSVG, which runs expat and stops at that element.
 */
#include "files/image_type.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "base/path.h"
#include "files/system_mime.h"

namespace tavlo::files {

namespace {

// Keys are lower-case with their dot and compared exactly, so callers lower-case the extension
// first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kImageTypes{{
    {".apng", "image/apng"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jfif", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".pjp", "image/jpeg"},
    {".pjpeg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
    {".xbm", "image/x-xbitmap"},
}};

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// RFC 2045 token characters.
bool isTokenChar(char c) {
  // For a signed char, bytes 0x80 and above are negative and fail the first test; for an unsigned
  // char they fail the second.
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) == std::string_view::npos;
}

bool hasPrefix(std::string_view data, std::string_view prefix) {
  return data.starts_with(prefix);
}

struct FirstElement {
  bool found = false;
  std::string name;
};

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char**) {
  // userData carries the parser as well, since XML_StopParser needs it inside the handler.
  auto* self = static_cast<std::pair<XML_Parser, FirstElement*>*>(userData);
  self->second->found = true;
  self->second->name = name;
  // Whatever follows the first element does not matter.
  XML_StopParser(self->first, XML_FALSE);
}

}  // namespace

std::string_view builtinImageType(std::string_view ext) {
  if (ext.empty()) return {};
  for (const auto& [e, type] : kImageTypes) {
    if (e == ext) return type;
  }
  return {};
}

std::string parseMediaType(std::string_view text) {
  const size_t semi = text.find(';');
  if (semi != std::string_view::npos) text = text.substr(0, semi);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const size_t slash = text.find('/');
  // Requires text on both sides of the first slash; a second slash, as in a/b/c, fails the token
  // check below because '/' is a special.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return {};
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != slash && !isTokenChar(text[i])) return {};
  }
  return lowerASCII(text);
}

std::string_view sniffImageType(std::string_view data) {
  using namespace std::string_view_literals;
  if (hasPrefix(data, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (hasPrefix(data, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (hasPrefix(data, "BM")) return "image/bmp";
  if (hasPrefix(data, "GIF87a") || hasPrefix(data, "GIF89a")) return "image/gif";
  // The size test guards substr(8, 6), which would throw for data shorter than 8 bytes.
  if (data.size() >= 14 && hasPrefix(data, "RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (hasPrefix(data, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (hasPrefix(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  return {};
}

bool isSVG(std::string_view data) {
  // Namespace processing stays off: a prefix is split off by hand below, so an
  // undeclared prefix is not an error.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return false;
  FirstElement first;
  std::pair<XML_Parser, FirstElement*> state{parser, &first};
  XML_SetUserData(parser, &state);
  XML_SetStartElementHandler(parser, onStart);

  bool failed = false;
  while (!first.found && !failed) {
    // XML_Parse takes an int length, so large input is fed in pieces; empty input is parsed once
    // as final and finds no element.
    const size_t chunk = std::min<size_t>(data.size(), INT_MAX / 2);
    const bool final = chunk == data.size();
    if (XML_Parse(parser, data.data(), static_cast<int>(chunk), final) == XML_STATUS_ERROR) failed = true;
    data.remove_prefix(chunk);
    if (final) break;
  }
  XML_ParserFree(parser);
  // Only found decides, because stopping the parser in onStart can make XML_Parse report an error
  // although the element was seen.
  if (!first.found) return false;

  std::string_view name = first.name;
  const size_t colon = name.find(':');
  // Drops a prefix such as svg:svg; a name with a leading or trailing colon is left whole and does
  // not match.
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < name.size()) name = name.substr(colon + 1);
  return name == "svg";
}

Result<std::string> imageMediaType(std::string_view p, std::string_view data) {
  const std::string ext = lowerASCII(path::Ext(p));
  std::string type(builtinImageType(ext));
  if (type.empty()) type = SystemMediaType(ext);
  type = parseMediaType(type);
  if (type.empty() || !type.starts_with("image/")) return Error("only image resources are supported");
  // Any sniffed image signature confirms the declared type, so a .jpg file holding PNG bytes is
  // returned as image/jpeg.
  if (sniffImageType(data).starts_with("image/")) return type;
  if (type == "image/svg+xml" && isSVG(data)) return type;
  return Error("resource content is not an image");
}

}  // namespace tavlo::files
