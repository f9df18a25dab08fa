// The settings popover under the title bar: opened and closed by its button,
// closed by Escape (the focus goes back to where the user worked) and by a
// press anywhere outside it.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useSettingsPopover(preferencesLoaded: boolean, panelOpened: () => void, focusActiveEditor: () => void) {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (open && preferencesLoaded) panelOpened();
  }, [open, preferencesLoaded, panelOpened]);

  // Pressing the settings button focuses the button itself; where the user worked is the last focus outside the bar.
  const focusBefore = useRef<Element | null>(null);
  useEffect(() => {
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && !target.closest('.titlebar, .settings-popover')) focusBefore.current = target;
    };
    window.addEventListener('focusin', onFocusIn, true);
    return () => window.removeEventListener('focusin', onFocusIn, true);
  }, []);
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      const previous = focusBefore.current;
      if (previous instanceof HTMLElement && previous.isConnected && previous !== document.body) previous.focus();
      else focusActiveEditor();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open, focusActiveEditor]);

  // A press outside the panel and its button closes the panel, before anything else sees the press.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest('.settings-popover, .titlebar__control--settings')) setOpen(false);
    };
    window.addEventListener('pointerdown', onPointerDown, true);
    return () => window.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  const toggle = useCallback(() => setOpen((was) => !was), []);
  return { open, toggle };
}
