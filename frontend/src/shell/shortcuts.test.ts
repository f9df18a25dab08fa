import { describe, expect, it } from 'vitest';
import { ignoresAutoRepeat, resolveShortcut, type FocusedPane, type ShortcutKey } from './shortcuts';

function key(code: string, mods: Partial<ShortcutKey> = {}): ShortcutKey {
  return { code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, isComposing: false, ...mods };
}
const ctrl = (code: string, mods: Partial<ShortcutKey> = {}) => key(code, { ctrlKey: true, ...mods });

describe('resolveShortcut', () => {
  it.each<[string, ShortcutKey, FocusedPane, string | null, boolean]>([
    ['Ctrl+N', ctrl('KeyN'), 'editor', 'new-document', true],
    ['Ctrl+O', ctrl('KeyO'), 'preview', 'open-document', true],
    ['Ctrl+Shift+O in the editor', ctrl('KeyO', { shiftKey: true }), 'editor', 'show-outline', true],
    ['Ctrl+Shift+O in the preview', ctrl('KeyO', { shiftKey: true }), 'preview', 'show-outline', true],
    ['Ctrl+S', ctrl('KeyS'), 'editor', 'save', true],
    ['Ctrl+Shift+S', ctrl('KeyS', { shiftKey: true }), 'editor', 'save-as', true],
    ['Ctrl+Shift+V', ctrl('KeyV', { shiftKey: true }), 'editor', 'show-preview', true],
    ['Ctrl+V is left to paste', ctrl('KeyV'), 'editor', null, false],
    ['Ctrl+F in the editor', ctrl('KeyF'), 'editor', 'monaco-find', true],
    ['Ctrl+F in the preview opens its own find', ctrl('KeyF'), 'preview', 'preview-find', true],
    ['Ctrl+Shift+F is left to the log viewer', ctrl('KeyF', { shiftKey: true }), 'editor', null, false],
    ['Ctrl+H in the editor', ctrl('KeyH'), 'editor', 'monaco-replace', true],
    ['Ctrl+H in the preview', ctrl('KeyH'), 'preview', null, false],
    ['F3 in the editor', key('F3'), 'editor', 'monaco-find-next', true],
    ['Ctrl+F3 in the editor', ctrl('F3'), 'editor', 'monaco-find-next', true],
    ['Shift+F3 in the editor', key('F3', { shiftKey: true }), 'editor', 'monaco-find-previous', true],
    ['F3 in the preview', key('F3'), 'preview', 'preview-find-next', true],
    ['Shift+F3 in the preview', key('F3', { shiftKey: true }), 'preview', 'preview-find-previous', true],
    ['plain S', key('KeyS'), 'editor', null, false],
    ['Alt+Ctrl+S', ctrl('KeyS', { altKey: true }), 'editor', null, false],
    ['Meta+S', ctrl('KeyS', { metaKey: true }), 'editor', null, false],
    ['composing', ctrl('KeyS', { isComposing: true }), 'editor', null, false],
    ['Ctrl+Tab', ctrl('Tab'), 'editor', 'next-tab', true],
    ['Ctrl+Shift+Tab', ctrl('Tab', { shiftKey: true }), 'preview', 'previous-tab', true],
    ['Ctrl+PageDown', ctrl('PageDown'), 'editor', 'next-tab', true],
    ['Ctrl+PageUp', ctrl('PageUp'), 'preview', 'previous-tab', true],
    ['Ctrl+W', ctrl('KeyW'), 'editor', 'close-tab', true],
    ['Ctrl+= in the preview', ctrl('Equal'), 'preview', 'zoom-in', true],
    ['Ctrl+- in the preview', ctrl('Minus'), 'preview', 'zoom-out', true],
    ['Ctrl+0 in the preview', ctrl('Digit0'), 'preview', 'zoom-reset', true],
    ['Ctrl+= in the editor is the editor\'s', ctrl('Equal'), 'editor', null, false],
    ['plain Tab is the editor\'s', key('Tab'), 'editor', null, false],
  ])('%s', (_name, k, pane, command, cancel) => {
    const result = resolveShortcut(k, pane, false);
    expect(result.command).toBe(command);
    expect(result.cancel).toBe(cancel);
    expect(result.chordPending).toBe(false);
  });

  it('Ctrl+K starts a chord and cancels the key', () => {
    expect(resolveShortcut(ctrl('KeyK'), 'editor', false)).toEqual({ command: null, chordPending: true, cancel: true });
  });

  it('Ctrl+K then V shows the split view', () => {
    const first = resolveShortcut(ctrl('KeyK'), 'editor', false);
    expect(resolveShortcut(key('KeyV'), 'editor', first.chordPending)).toEqual({
      command: 'show-split',
      chordPending: false,
      cancel: true,
    });
  });

  it('Ctrl+K then another key does nothing and ends the chord', () => {
    const second = resolveShortcut(ctrl('KeyS'), 'editor', true);
    expect(second).toEqual({ command: null, chordPending: false, cancel: false });
    expect(resolveShortcut(ctrl('KeyK'), 'editor', second.chordPending).chordPending).toBe(true);
  });

  it('a composing key ends a pending chord', () => {
    expect(resolveShortcut(key('KeyV', { isComposing: true }), 'editor', true).chordPending).toBe(false);
  });

  it('matches the physical key, not the character', () => {
    // A layout where the key labelled S sits elsewhere still saves with the physical S key.
    expect(resolveShortcut(ctrl('KeyS'), 'editor', false).command).toBe('save');
    expect(resolveShortcut(ctrl('Semicolon'), 'editor', false).command).toBe(null);
  });
});

describe('ignoresAutoRepeat', () => {
  it('stops repeated saves and opens but lets find steps repeat', () => {
    expect(ignoresAutoRepeat('save')).toBe(true);
    expect(ignoresAutoRepeat('new-document')).toBe(true);
    expect(ignoresAutoRepeat('show-split')).toBe(true);
    expect(ignoresAutoRepeat('monaco-find-next')).toBe(false);
    expect(ignoresAutoRepeat('preview-find-next')).toBe(false);
  });
});
