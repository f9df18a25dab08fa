// What the host shows of the page's state: the window title, the theme of its
// native menus, and whether anything is unsaved (for its close question).
import { useEffect } from 'react';
import { hostBridge, setMenuTheme } from '../bridge/hostBridge';
import type { ThemeName } from '../bridge/records';
import { isDirty, windowTitle, type EditorDocument } from './documents';

export function useWindowState(active: EditorDocument, documents: readonly EditorDocument[], theme: ThemeName) {
  useEffect(() => setMenuTheme(theme), [theme]);

  const title = windowTitle(active);
  useEffect(() => {
    document.title = title;
  }, [title]);

  // Sent once at start and on every change.
  const anyDirty = documents.some(isDirty);
  useEffect(() => {
    void hostBridge.setDirty(anyDirty);
  }, [anyDirty]);
}
