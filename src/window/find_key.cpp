#include "window/find_key.h"

namespace tavlo::window {

bool IsPhysicalF(uint32_t keycode, std::span<const uint32_t> keyvalsOfKey, bool keymapHasF) {
  // X keysyms of Latin letters equal their ASCII codes.
  for (uint32_t kv : keyvalsOfKey) {
    if (kv == 'f' || kv == 'F') return true;
  }
  return !keymapHasF && keycode == kEvdevKeycodeF;
}

}  // namespace tavlo::window
