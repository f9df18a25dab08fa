// Text helpers for the readers: UTF-8 validity with an ASCII fast path (logs
// are mostly ASCII, and windows are megabytes long) and the shown form of raw
// bytes, where each invalid run becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo {

bool validLogText(std::string_view s);
// The last LF in p[0, n), or null.
const char* lastLogLF(const char* p, size_t n);
std::string shownLogText(std::string_view s);

}  // namespace tavlo
