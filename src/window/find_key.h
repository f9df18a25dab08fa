// Which key press opens the browser find bar. Ctrl+F is matched by the
// physical key, not by the character it types: on a Cyrillic or Greek layout
// the F key types another letter, and the shortcut must still work.
#pragma once

#include <cstdint>
#include <span>

namespace tavlo::window {

// X keycode of the F key on the evdev keyboard map that X servers use.
inline constexpr uint32_t kEvdevKeycodeF = 41;

// Whether the pressed key is the physical F key. keyvalsOfKey are what the
// key types in each installed layout (all groups and levels); keymapHasF says
// whether any key of the keymap types a Latin f at all. When none does (only
// non-Latin layouts installed), the evdev keycode decides.
bool IsPhysicalF(uint32_t keycode, std::span<const uint32_t> keyvalsOfKey, bool keymapHasF);

}  // namespace tavlo::window
