// The native context menu that replaces the browser's own. The page
// describes the target in one call; the host builds the menu, shows it at the
// pointer, waits for the choice and returns it as a word the page acts on.
// The host alone decides whether Paste is possible, from the clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::window {

struct ContextMenuOptions {
  bool Editable = false;
  bool HasSelection = false;
  bool CanSelectAll = false;
  bool Link = false;
  bool CanSaveLink = false;
  bool Dark = false;      // the page's theme, which the menu follows
  bool CanPaste = false;  // never read from the page: the host sets it
};

// Absent keys are false; "canPaste" is ignored.
Error Decode(const json::Value& v, ContextMenuOptions& out);

inline constexpr uintptr_t menuCut = 1;
inline constexpr uintptr_t menuCopy = 2;
inline constexpr uintptr_t menuPaste = 3;
inline constexpr uintptr_t menuSelectAll = 4;
inline constexpr uintptr_t menuSaveLink = 5;
inline constexpr uintptr_t menuCopyLink = 6;

struct contextMenuItem {
  uintptr_t id = 0;
  std::string label;
  bool enabled = false;
  bool separator = false;

  bool operator==(const contextMenuItem&) const = default;
};

// The items for the options (CanPaste already decided), in menu order.
std::vector<contextMenuItem> contextMenuItems(const ContextMenuOptions& o);

// The word for a chosen identifier; empty for 0 (dismissed) or any other.
std::string contextMenuWord(uintptr_t id);

// Shows the menu at the pointer, owned by the window (a GtkWindow*), and
// returns the chosen word once it has closed.
Result<std::string> ShowContextMenu(void* owner, ContextMenuOptions options);

// The text of the X primary selection (what a middle click pastes in GTK
// programs), or empty when none holds text. Waits for its owner to answer.
std::string ReadPrimarySelection(void* owner);

}  // namespace tavlo::window
