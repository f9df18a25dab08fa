/*
 * Builds a double-quoted, escaped copy of a string by walking it one UTF-8 rune at a time through
 * utf8::DecodeRune, and appending either the rune's own bytes or a backslash escape for it.
 */
#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tavlo {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    const char32_t r = d.rune;
    // A one-byte decode that yields the replacement rune marks an invalid byte, written as that
    // raw byte in hex (0xff gives \xff). A real U+FFFD decodes with size 3, so it is not mistaken
    // for one.
    if (d.size == 1 && r == utf8::kReplacement) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (utf8::IsPrint(r)) {
      // Printable runes keep their original bytes rather than being re-encoded.
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          // The escape width follows the rune's range. Below 0x20, or 0x7F, takes two hex digits;
          // up to 0xFFFF takes four; beyond that takes eight, so 0x10FFFE gives \U0010fffe.
          if (r < 0x20 || r == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
          }
      }
    }
    i += static_cast<size_t>(d.size);
  }
  out.push_back('"');
  return out;
}

}  // namespace tavlo
