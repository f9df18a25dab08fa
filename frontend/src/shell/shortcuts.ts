// Maps a key press to a shell command. Keys are matched by physical code so
// that shortcuts work the same on every keyboard layout.
export type FocusedPane = 'editor' | 'preview';

export type ShortcutCommand =
  | 'new-document'
  | 'next-tab'
  | 'previous-tab'
  | 'close-tab'
  | 'zoom-in'
  | 'zoom-out'
  | 'zoom-reset'
  | 'open-document'
  | 'save'
  | 'save-as'
  | 'show-split'
  | 'show-preview'
  | 'monaco-find'
  | 'monaco-replace'
  | 'monaco-find-next'
  | 'monaco-find-previous'
  | 'preview-find'
  | 'preview-find-next'
  | 'preview-find-previous'
  | 'show-outline';

export interface ShortcutKey {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  isComposing: boolean;
}

export interface ShortcutResult {
  command: ShortcutCommand | null;
  /** Whether a Ctrl+K chord waits for its second key. */
  chordPending: boolean;
  /** Whether the key's default action is to be cancelled. */
  cancel: boolean;
}

const none = (chordPending = false): ShortcutResult => ({ command: null, chordPending, cancel: false });
const take = (command: ShortcutCommand, cancel = true): ShortcutResult => ({ command, chordPending: false, cancel });

export function resolveShortcut(key: ShortcutKey, focusedPane: FocusedPane, chordPending: boolean): ShortcutResult {
  // Composition keys belong to the input method; Alt and Meta chords to the system.
  if (key.isComposing || key.altKey || key.metaKey) return none();
  if (chordPending) {
    return key.code === 'KeyV' ? take('show-split') : none();
  }
  const editor = focusedPane === 'editor';
  if (key.code === 'F3') {
    // Ctrl+F3 acts like F3: both step to the next match.
    if (editor) return take(key.shiftKey ? 'monaco-find-previous' : 'monaco-find-next');
    return take(key.shiftKey ? 'preview-find-previous' : 'preview-find-next');
  }
  if (!key.ctrlKey) return none();
  switch (key.code) {
    case 'Tab':
      return take(key.shiftKey ? 'previous-tab' : 'next-tab');
    case 'PageDown':
      return take('next-tab');
    case 'PageUp':
      return take('previous-tab');
    case 'KeyW':
      return take('close-tab');
    // The preview's zoom; in the editor these keys are left alone.
    case 'Equal':
    case 'NumpadAdd':
      return editor ? none() : take('zoom-in');
    case 'Minus':
    case 'NumpadSubtract':
      return editor ? none() : take('zoom-out');
    case 'Digit0':
    case 'Numpad0':
      return editor ? none() : take('zoom-reset');
    case 'KeyK':
      return { command: null, chordPending: true, cancel: true };
    case 'KeyF':
      // Ctrl+Shift+F belongs to the log viewer (its list of matching lines).
      if (key.shiftKey) return none();
      // The preview has a find bar of its own: the browser's would search the whole window.
      return editor ? take('monaco-find') : take('preview-find');
    case 'KeyH':
      return editor ? take('monaco-replace') : none();
    case 'KeyN':
      return take('new-document');
    case 'KeyO':
      return take(key.shiftKey ? 'show-outline' : 'open-document');
    case 'KeyS':
      return take(key.shiftKey ? 'save-as' : 'save');
    case 'KeyV':
      return key.shiftKey ? take('show-preview') : none();
    default:
      return none();
  }
}

const noRepeatCommands: ReadonlySet<ShortcutCommand> = new Set([
  'new-document',
  'close-tab',
  'open-document',
  'save',
  'save-as',
  'show-split',
  'show-preview',
  'show-outline',
]);

/** Holding a key must not open, create or save again and again; stepping through matches may repeat. */
export function ignoresAutoRepeat(command: ShortcutCommand): boolean {
  return noRepeatCommands.has(command);
}
