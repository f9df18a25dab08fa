// Keys meant for a log's find bar that arrive before the bar can take them:
// Ctrl+F pressed while the log's viewer is still being created (a tab just
// opened or selected) must never let the word and the Enter that follow it
// land in the log itself. The shell holds them here and hands them over.

export interface PendingFind {
  /** Typed text. */
  text: string;
  /** A key was typed or erased: `text` replaces the field's text (Ctrl+F selects it, so typing would). */
  replaced: boolean;
  /** Enter (forward) or Shift+Enter (backward) was pressed. */
  search: 'forward' | 'backward' | null;
}

export function emptyPendingFind(): PendingFind {
  return { text: '', replaced: false, search: null };
}

export interface FindKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

/**
 * Applies one key to the pending find. "taken": the key belongs to the
 * find field and must go nowhere else; "done": the same, and it ended the
 * typing (Enter); "cancel": Escape, the find is dropped; "pass": not a key
 * for the field (a shortcut such as Ctrl+S), let it through.
 */
export function applyFindKey(pending: PendingFind, event: FindKey): 'taken' | 'done' | 'cancel' | 'pass' {
  if (event.isComposing || event.metaKey || event.altKey) return 'pass';
  if (event.ctrlKey) {
    // Select All in the field: what is typed next replaces the text anyway.
    return event.key === 'a' || event.key === 'A' ? 'taken' : 'pass';
  }
  switch (event.key) {
    case 'Escape':
      return 'cancel';
    case 'Enter':
      pending.search = event.shiftKey ? 'backward' : 'forward';
      return 'done';
    case 'Backspace':
      pending.text = [...pending.text].slice(0, -1).join('');
      pending.replaced = true;
      return 'taken';
    default:
      // One printable character (a key's name, such as "ArrowLeft", is longer).
      if ([...event.key].length !== 1) return 'pass';
      pending.text += event.key;
      pending.replaced = true;
      return 'taken';
  }
}
