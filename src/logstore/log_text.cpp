/*
 * Checks log bytes for valid UTF-8 and turns them into displayable text. firstInvalid is the
 * shared scanner that validLogText and shownLogText use; shownLogText calls it repeatedly and
 * swaps each invalid byte for U+FFFD. showLogWindow scans the same way but also counts UTF-16 code
 * units, so it can report where genuine U+FFFD characters sit. lastLogLF finds the last line feed
 * in a buffer.
 */
#include "logstore/log_text.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace tavlo {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Position of the first byte that does not start a valid sequence, from
// `from` on; kNone when the rest is valid. Skips ASCII eight bytes at a time.
size_t firstInvalid(std::string_view s, size_t from) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = from;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Any byte with its top bit set ends the fast path; the bytes of that word are then handled
      // one at a time below.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // A genuine U+FFFD decodes to the replacement rune with size 3, so only size 1 marks an
    // invalid byte.
    if (d.rune == utf8::kReplacement && d.size == 1) return i;
    i += size_t(d.size);
  }
  return kNone;
}

}  // namespace

bool validLogText(std::string_view s) {
  return firstInvalid(s, 0) == kNone;
}

const char* lastLogLF(const char* p, size_t n) {
#ifdef __GLIBC__
  return static_cast<const char*>(memrchr(p, '\n', n));
#else
  const size_t i = std::string_view(p, n).rfind('\n');
  return i == std::string_view::npos ? nullptr : p + i;
#endif
}

std::string shownLogText(std::string_view s) {
  size_t bad = firstInvalid(s, 0);
  if (bad == kNone) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  size_t done = 0;
  while (bad != kNone) {
    out.append(s.substr(done, bad - done));
    out.append(utf8::kReplacementUTF8);
    // Each invalid byte gets its own replacement: bytes a, 0xFF, b become a, U+FFFD, b.
    done = bad + 1;
    bad = firstInvalid(s, done);
  }
  out.append(s.substr(done));
  return out;
}

shownLogWindow showLogWindow(std::string_view s) {
  shownLogWindow w;
  w.text.reserve(s.size() + 16);
  const char* p = s.data();
  const size_t n = s.size();
  int64_t units = 0;  // UTF-16 code units of w.text so far
  size_t i = 0;
  while (i < n) {
    const size_t run = i;
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    w.text.append(p + run, i - run);
    units += int64_t(i - run);
    if (i >= n) break;
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune == utf8::kReplacement && d.size == 1) {
      w.invalidBytes++;
      w.text.append(utf8::kReplacementUTF8);
      units++;
    } else {
      if (d.rune == utf8::kReplacement) w.literalFFFD.push_back(units);
      w.text.append(p + i, size_t(d.size));
      // Runes at or above U+10000 take a surrogate pair in UTF-16, so a four-byte emoji adds 2.
      units += d.rune >= 0x10000 ? 2 : 1;
    }
    i += size_t(d.size);
  }
  // With no replaced bytes, every U+FFFD in the text is literal, so the positions are dropped.
  if (w.invalidBytes == 0) w.literalFFFD.clear();
  return w;
}

}  // namespace tavlo
