#include "window/title.h"

namespace tavlo::window {

std::string WindowTitleFor(std::string_view pageTitle) {
  std::string title;
  title.reserve(std::min(pageTitle.size(), kMaxTitleBytes));
  for (unsigned char c : pageTitle) {
    // A line break in a document's name would break the title over two lines.
    if (c < 0x20 || c == 0x7f) c = ' ';
    title.push_back(static_cast<char>(c));
  }
  if (title.size() > kMaxTitleBytes) {
    size_t cut = kMaxTitleBytes;
    // Back off continuation bytes so the title stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
  }
  const size_t first = title.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(kApplicationTitle);
  title.erase(0, first);
  title.erase(title.find_last_not_of(' ') + 1);
  return title;
}

}  // namespace tavlo::window
