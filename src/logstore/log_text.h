// Text helpers for the readers: UTF-8 validity with an ASCII fast path (logs
// are mostly ASCII, and windows are megabytes long) and the shown form of raw
// bytes, where each invalid byte becomes a U+FFFD of its own, so that the page
// can map every position of the text back to exactly one position in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

bool validLogText(std::string_view s);
// The last LF in p[0, n), or null.
const char* lastLogLF(const char* p, size_t n);
// s with every byte that does not start a valid sequence replaced by U+FFFD.
std::string shownLogText(std::string_view s);

// The shown form of s with what the page needs to count bytes in it.
struct shownLogWindow {
  std::string text;
  int64_t invalidBytes = 0;  // bytes replaced, one U+FFFD each
  // UTF-16 code-unit indexes in text of the U+FFFD characters that s really
  // holds; empty when invalidBytes is 0, since then every U+FFFD is real.
  std::vector<int64_t> literalFFFD;
};
shownLogWindow showLogWindow(std::string_view s);

}  // namespace tavlo
