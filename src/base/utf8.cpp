/*
 * Decodes, encodes, checks and repairs UTF-8 by one rule: DecodeRune accepts only shortest-form
 * sequences of scalar values and otherwise yields U+FFFD with width 1. DecodeLastRune, Valid,
 * ToValid and RuneCount all step through text with DecodeRune, so each invalid byte is consumed
 * once and they agree on where sequences begin. AppendRune is the encoding side, and IsPrint
 * classifies a decoded rune.
 */
#include "base/utf8.h"

namespace tavlo::utf8 {

// Takes the payload bits of the lead byte, then six from each continuation byte; for C3 A9, r =
// 0x03, then (0x03 << 6) | 0x29 = 0xE9 with size 2.
Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 could only encode values below 0x80, and F5 and above only values past
  // U+10FFFF, so they fall to the else branch along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kReplacement, 1};
  }
  // A truncated sequence consumes only its lead byte, so the caller resumes at the next byte.
  if (s.size() < static_cast<size_t>(need) + 1) return {kReplacement, 1};
  for (int i = 1; i <= need; ++i) {
    const unsigned char b = p[i];
    // Only the second byte is held to lo and hi; those bounds are what exclude overlong forms,
    // surrogates and values past U+10FFFF.
    if (i == 1 ? (b < lo || b > hi) : !IsContinuation(b)) return {kReplacement, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1};
}

Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0};
  const size_t n = s.size();
  size_t start = n - 1;
  // A sequence is at most 4 bytes long: look back that far for its lead byte.
  const size_t limit = n >= 4 ? n - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  Decoded d = DecodeRune(s.substr(start));
  // The lead found must decode to a sequence ending exactly at the end; for C3 A9 A9 the scan
  // stops at C3, which decodes two bytes, so the last byte alone counts as invalid.
  if (start + static_cast<size_t>(d.size) != n) return {kReplacement, 1};
  return d;
}

void AppendRune(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// A correctly encoded U+FFFD decodes with size 3, so only an invalid byte of size 1 makes the text
// invalid; empty text is valid.
bool Valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    if (d.rune == kReplacement && d.size == 1) return false;
    i += static_cast<size_t>(d.size);
  }
  return true;
}

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Set inside a run of invalid bytes, so bytes 80 81 between two letters yield one U+FFFD; any
  // ASCII byte or valid sequence ends the run.
  bool inBad = false;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      inBad = false;
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    if (d.rune == kReplacement && d.size == 1) {
      if (!inBad) out += kReplacementUTF8;
      inBad = true;
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<size_t>(d.size)));
    inBad = false;
    i += static_cast<size_t>(d.size);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += static_cast<size_t>(DecodeRune(s.substr(i)).size);
    }
    ++count;
  }
  return count;
}

bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls, no-break space
  if (r == 0xAD) return false;               // soft hyphen
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r > 0x10FFFF) return false;
  // The mask catches the last two code points of every plane, for example U+1FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // noncharacters U+xFFFE/U+xFFFF
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xF0000) return false;                // supplementary private use
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrint[] = {
      {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const auto& range : kNotPrint) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

}  // namespace tavlo::utf8
