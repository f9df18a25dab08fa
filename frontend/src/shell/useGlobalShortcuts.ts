// The shell's shortcuts, ahead of every element: a window listener in the
// capture phase sees each key before the editor, the preview or a bar does.
import { useEffect, useRef, type RefObject } from 'react';
import { ignoresAutoRepeat, resolveShortcut, type FocusedPane, type ShortcutCommand } from './shortcuts';

export function useGlobalShortcuts(
  runCommand: (command: ShortcutCommand) => void,
  focusedPaneRef: RefObject<FocusedPane>,
  /** Takes a key before the shortcuts do (a find bar still being made); true when it did. */
  takeFirst: (event: KeyboardEvent) => boolean,
) {
  // Whether a Ctrl+K chord waits for its second key.
  const chordRef = useRef(false);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (takeFirst(event)) return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest('.settings-popover') && ['KeyF', 'KeyH', 'F3'].includes(event.code)) return;
      const result = resolveShortcut(event, focusedPaneRef.current, chordRef.current);
      chordRef.current = result.chordPending;
      if (result.cancel) {
        event.preventDefault();
        event.stopPropagation();
      }
      if (result.command === null) return;
      if (event.repeat && ignoresAutoRepeat(result.command)) return;
      runCommand(result.command);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [runCommand, focusedPaneRef, takeFirst]);
}
