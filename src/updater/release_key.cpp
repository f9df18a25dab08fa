#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "updater/key_slot.h"
#include "updater/updater.h"

namespace tavlo::updater {

ReleaseKeyState readReleaseKeyState(const std::string& updaterExe) {
  // Named as UTF-8 on every system (Windows would read a plain string in
  // the ANSI code page).
  std::ifstream in(std::filesystem::path(std::u8string(updaterExe.begin(), updaterExe.end())), std::ios::binary);
  if (!in) return ReleaseKeyState::Unknown;
  const size_t slotSize = kReleaseKeySlotMarker.size() + kReleaseKeySize;
  // Bounded reads: the program is megabytes, and the slot may straddle two blocks.
  std::vector<char> block(size_t{64} * 1024);
  std::string seen;
  while (true) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    seen.append(block.data(), static_cast<size_t>(in.gcount()));
    const size_t at = seen.find(kReleaseKeySlotMarker);
    if (at != std::string::npos && seen.size() - at >= slotSize) {
      const auto key = seen.begin() + static_cast<std::ptrdiff_t>(at + kReleaseKeySlotMarker.size());
      const bool stamped = std::any_of(key, key + kReleaseKeySize, [](char c) { return c != 0; });
      return stamped ? ReleaseKeyState::Present : ReleaseKeyState::Missing;
    }
    // The end of the file (or a read failure) before a whole slot.
    if (!in) return ReleaseKeyState::Unknown;
    const size_t keep = at != std::string::npos ? seen.size() - at : kReleaseKeySlotMarker.size() - 1;
    if (seen.size() > keep) seen.erase(0, seen.size() - keep);
  }
}

}  // namespace tavlo::updater
