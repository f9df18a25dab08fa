#pragma once

#include <string>
#include <string_view>

namespace tavlo::files {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64(std::string_view data);

}  // namespace tavlo::files
