// Local images for the Markdown preview. The page runs under the
// application's own origin and cannot read the user's disk, so for every image
// reference that is not a web address it asks for the file as a data: URL.
// Only references to local files relative to the document are served, only
// images, and only up to kMaxResourceSize bytes. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::files {

inline constexpr uint64_t kMaxResourceSize = 25ull << 20;  // 26,214,400 bytes, accepted

// "data:<type>;base64,<bytes>" for the image that reference (as written in the
// document, a URI reference) names relative to the folder of documentPath.
Result<std::string> ResourceDataURL(std::string_view documentPath, std::string_view reference);

// A URI reference split into the parts that decide whether it names a local
// file. The path is percent-decoded; the other parts are as written.
struct ParsedReference {
  std::string scheme;
  std::string authority;  // user info, host and port; "" for none or "//" alone
  std::string path;
};

// Parses reference leniently in the way browsers and most URL parsers do:
// characters that RFC 3986 does not allow (blanks, backslashes, non-ASCII
// bytes, brackets in the path) are taken literally, while control characters
// and malformed percent escapes are errors.
Result<ParsedReference> parseReference(std::string_view reference);

// The local path a parsed reference names, always relative to the document's
// folder (a leading slash included). Anything with a scheme (web addresses,
// file: URIs and drive letters, there being no drives here), an authority or
// an empty path is refused.
Result<std::string> resourcePath(const ParsedReference& ref);

}  // namespace tavlo::files
