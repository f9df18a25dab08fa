#include <string.h>  // strerror_s

#include "base/errno_text.h"

namespace tavlo {

std::string ErrnoText(int err) {
  char buf[256] = {};
  // The C runtime's text for unknown values is its own ("Unknown error").
  if (strerror_s(buf, sizeof buf, err) != 0) return "Unknown error " + std::to_string(err);
  return buf;
}

}  // namespace tavlo
