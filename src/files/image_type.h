// Deciding whether a local file may be served as an image, and as which media
// type: the file name extension picks the type, the content must confirm that
// the file really is an image.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::files {

// The media type for a resource file: the extension's type from the built-in
// table (or, for extensions it lacks, from the system's MIME database), kept
// only when it is an image/ type and the content sniffs as an image or, for
// image/svg+xml, has svg as its first element.
Result<std::string> imageMediaType(std::string_view path, std::string_view data);

// The built-in type for a lower-case extension with its dot, or "".
std::string_view builtinImageType(std::string_view ext);

// "type/subtype" lower-cased, without parameters and surrounding blanks, or ""
// when the text is not a media type.
std::string parseMediaType(std::string_view text);

// The image type recognised from the first bytes by the image patterns of the
// WHATWG MIME Sniffing standard, or "" when none matches.
std::string_view sniffImageType(std::string_view data);

// Whether the first element of the XML document is named svg (any namespace
// prefix). Any XML error before that element, or no element at all, is false.
bool isSVG(std::string_view data);

}  // namespace tavlo::files
