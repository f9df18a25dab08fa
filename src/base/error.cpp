/*
 * Wrapping and joining of error messages; both keep an empty result empty, so success passes
 * through unchanged.
 */
#include "base/error.h"

namespace tavlo {

Error Error::Wrap(std::string_view context) const {
  if (!set_) return {};
  std::string m;
  m.reserve(context.size() + 2 + message_.size());
  m.append(context).append(": ").append(message_);
  return Error(std::move(m));
}

Error Join(const std::vector<Error>& errors) {
  std::string m;
  bool any = false;
  for (const auto& e : errors) {
    if (!e) continue;
    // Line feeds go only between set messages: errors set "a", empty, set "b" give "a\nb".
    if (any) m.push_back('\n');
    m += e.message();
    any = true;
  }
  return any ? Error(std::move(m)) : Error();
}

}  // namespace tavlo
