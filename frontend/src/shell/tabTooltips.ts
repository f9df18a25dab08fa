import { useState } from 'react';

// WebKitGTK asks the page for a tooltip only when the pointer moves, and GTK
// shows the next tooltip at once when the pointer stirs within half a second
// of the last one hiding. Closing the tab under the pointer (middle click,
// Ctrl+W) therefore seemed to leave its tooltip behind: the slightest movement
// brought a tooltip back at the same spot, the closed tab's own text until
// WebKit caught up, then that of the tab or "+" button that slid into its
// place. So once a tab closes with the pointer over the strip, the strip
// offers no tooltips until the pointer leaves it.

/** Whether any of the tabs `before` is gone from `after`. */
export function closedAny(before: readonly string[], after: readonly string[]): boolean {
  const open = new Set(after);
  return before.some((id) => !open.has(id));
}

export interface QuietTooltips {
  /** True while the strip's tooltips are held back. */
  quiet: boolean;
  onPointerEnter: () => void;
  onPointerLeave: () => void;
}

/** Holds the tab strip's tooltips back after a close under the pointer; `ids` are the open tabs in order. */
export function useQuietAfterClose(ids: readonly string[]): QuietTooltips {
  const [inside, setInside] = useState(false);
  const [quiet, setQuiet] = useState(false);
  const [shown, setShown] = useState<readonly string[]>(ids);
  // Decided while rendering, so that the titles go in the same commit as the tab:
  // WebKit reads them again on the very next pointer movement.
  if (shown.length !== ids.length || shown.some((id, i) => id !== ids[i])) {
    setShown(ids);
    if (inside && !quiet && closedAny(shown, ids)) setQuiet(true);
  }
  return {
    quiet,
    onPointerEnter: () => setInside(true),
    onPointerLeave: () => {
      setInside(false);
      setQuiet(false);
    },
  };
}
