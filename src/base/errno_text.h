// The text of an errno value, safe to call from any thread.
//
// strerror(3) may hand back a buffer shared by the whole process, and the
// update check, link downloads and file jobs report system errors from
// threads of their own. The system's reentrant form fills the caller's
// buffer instead; the text is the same as strerror's, including the C
// library's wording for a value it does not know.
#pragma once

#include <string>

namespace tavlo {

std::string ErrnoText(int err);

}  // namespace tavlo
