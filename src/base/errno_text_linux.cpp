#include <string.h>  // strerror_r: both its GNU and its XSI form

#include "base/errno_text.h"

namespace tavlo {

namespace {

// The GNU form returns the text, which may or may not be the buffer.
[[maybe_unused]] const char* pick(const char* text, const char* /*buf*/) {
  return text;
}
// The XSI form returns 0 or an error number and always writes the buffer.
[[maybe_unused]] const char* pick(int /*rc*/, const char* buf) {
  return buf;
}

}  // namespace

std::string ErrnoText(int err) {
  char buf[256] = {};
  return pick(::strerror_r(err, buf, sizeof buf), buf);
}

}  // namespace tavlo
