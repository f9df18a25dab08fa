// Go-style %q quoting, used by every message that quotes a path or a value:
// the text in double quotes, with `"` and `\` escaped, and control,
// non-printable and invalid bytes written as backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace tavlo {

std::string Quote(std::string_view s);

}  // namespace tavlo
