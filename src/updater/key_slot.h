// Where a built updater program keeps the public key it trusts releases with:
// the 32 key bytes follow this marker, all zero when the program was built
// without a key. release-tool stamps a key into that place after the build;
// the application reads it to know whether the updater can accept a release
// at all.
//
// The updater program itself must not include this header: its marker is
// spelled out byte by byte in the slot, and a second copy of the text in the
// program would leave release-tool unable to tell which one is the slot.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavlo::updater {

inline constexpr std::string_view kReleaseKeySlotMarker = "TAVLO-RELEASE-KEY-SLOT/v1:";
inline constexpr size_t kReleaseKeySize = 32;

}  // namespace tavlo::updater
