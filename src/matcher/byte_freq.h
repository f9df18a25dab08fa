// How often each byte value turns up in log files, in rough parts per
// 10,000: the matcher anchors its prefilter on the rarest bytes of a search
// text. Only the order matters, and only roughly; a poor guess costs speed,
// never correctness. Logs differ from prose in their digits, separators,
// upper-case level names and timestamps.
#pragma once

#include <array>
#include <cstdint>

namespace tavlo::matcher_detail {

constexpr std::array<uint16_t, 256> makeByteFrequency() {
  std::array<uint16_t, 256> f{};
  for (int b = 0; b < 256; ++b) f[b] = 1;      // controls and unusual bytes
  for (int b = 0x80; b < 0xC0; ++b) f[b] = 8;  // continuation bytes
  for (int b = 0xC2; b < 0xF5; ++b) f[b] = 3;  // lead bytes
  f[0xC3] = 10;
  f[0xE2] = 6;
  f['\t'] = 20;
  f['\n'] = 120;
  f['\r'] = 10;
  f[' '] = 1400;
  const char* punct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  const uint16_t punctFreq[] = {6,  40, 8,  5,  6,  5, 20, 25, 25, 4,  5, 60, 140, 160, 100, 180,
                                15, 4,  25, 50, 20, 8, 10, 40, 4,  40, 2, 40, 2,   12,  12,  2};
  for (int i = 0; punct[i]; ++i) f[static_cast<unsigned char>(punct[i])] = punctFreq[i];
  const uint16_t digitFreq[] = {330, 300, 260, 200, 170, 170, 150, 140, 140, 140};
  for (int i = 0; i < 10; ++i) f['0' + i] = digitFreq[i];
  // English letter frequencies scaled to the share of letters in logs.
  const uint16_t lower[] = {400, 80,  190, 190, 560, 100, 100, 180, 360, 10, 45, 220, 150,
                            360, 380, 120, 8,   330, 320, 420, 150, 55,  50, 20, 55,  10};
  const uint16_t upper[] = {40, 15, 30, 25, 45, 15, 15, 10, 45, 3, 5, 20, 15,
                            25, 30, 15, 2,  35, 35, 30, 12, 5,  8, 5, 3,  2};
  for (int i = 0; i < 26; ++i) {
    f['a' + i] = lower[i];
    f['A' + i] = upper[i];
  }
  return f;
}

inline constexpr std::array<uint16_t, 256> kByteFrequency = makeByteFrequency();

}  // namespace tavlo::matcher_detail
