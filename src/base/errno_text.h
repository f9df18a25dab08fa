// The text of an errno value, safe to call from any thread.
//
// strerror(3) may hand back a buffer shared by the whole process, and the
// update check, link downloads and file jobs report system errors from
// threads of their own. strerror_r fills the caller's buffer instead; the
// text is the same as strerror's, including "Unknown error N" for a value
// the C library does not know.
#pragma once

#include <string.h>  // strerror_r: both its GNU and its XSI form

#include <string>

namespace tavlo {

namespace errno_text_detail {

// The GNU form returns the text, which may or may not be the buffer.
inline const char* pick(const char* text, const char* /*buf*/) {
  return text;
}
// The XSI form returns 0 or an error number and always writes the buffer.
inline const char* pick(int /*rc*/, const char* buf) {
  return buf;
}

}  // namespace errno_text_detail

inline std::string ErrnoText(int err) {
  char buf[256] = {};
  return errno_text_detail::pick(::strerror_r(err, buf, sizeof buf), buf);
}

}  // namespace tavlo
