/*
 * Turns the page's description of a context-menu target into the menu's items and maps a chosen
 * item back to a word. Decode reads the page's flags, contextMenuItems orders the entries, and
 * contextMenuWord names the identifier picked.
 */
#include "window/context_menu.h"

namespace tavlo::window {

Error Decode(const json::Value& v, ContextMenuOptions& out) {
  // Resetting first means any flag the decoder does not set keeps its default of false.
  out = ContextMenuOptions{};
  Error e = json::DecodeRecord(
      v, "window.ContextMenuOptions",
      {json::F("editable", out.Editable), json::F("hasSelection", out.HasSelection),
       json::F("canSelectAll", out.CanSelectAll), json::F("link", out.Link), json::F("canSaveLink", out.CanSaveLink),
       json::F("dark", out.Dark)});
  out.CanPaste = false;
  return e;
}

// Example: a link over a non-editable selection gives Save link as, Copy link, a separator, Copy
// and Select All, five entries.
std::vector<contextMenuItem> contextMenuItems(const ContextMenuOptions& o) {
  std::vector<contextMenuItem> items;
  if (o.Link) {
    items.push_back({menuSaveLink, "Save link as\u2026", o.CanSaveLink, false});
    items.push_back({menuCopyLink, "Copy link", true, false});
    // A separator carries identifier 0, which contextMenuWord maps to the empty word.
    items.push_back({0, "", false, true});
  }
  // Cut and Paste appear only on editable targets; Copy and Select All appear on every menu.
  if (o.Editable) items.push_back({menuCut, "Cut", o.HasSelection, false});
  items.push_back({menuCopy, "Copy", o.HasSelection, false});
  if (o.Editable) items.push_back({menuPaste, "Paste", o.CanPaste, false});
  items.push_back({menuSelectAll, "Select All", o.CanSelectAll, false});
  return items;
}

std::string contextMenuWord(uintptr_t id) {
  switch (id) {
    case menuCut:
      return "cut";
    case menuCopy:
      return "copy";
    case menuPaste:
      return "paste";
    case menuSelectAll:
      return "selectAll";
    case menuSaveLink:
      return "saveLink";
    case menuCopyLink:
      return "copyLink";
    default:
      return "";
  }
}

}  // namespace tavlo::window
