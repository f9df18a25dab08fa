// The desktop's own idea of a file type, used to accept image formats beyond
// the built-in extension table.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::files {

// The media type the system associates with a file name extension such as
// ".jxl" (dot included), or "" when it knows none. Safe on any thread.
std::string SystemMediaType(std::string_view ext);

}  // namespace tavlo::files
