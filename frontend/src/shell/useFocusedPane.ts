// Which pane the keys belong to: the editor's shortcuts differ from the
// preview's (Ctrl+F finds in one or the other, Ctrl+= zooms only the preview).
// A view that shows one pane alone gives it the keys.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ViewMode } from '../bridge/records';
import type { FocusedPane } from './shortcuts';

export function useFocusedPane(mode: ViewMode) {
  const [focusedPane, setFocusedPaneState] = useState<FocusedPane>('editor');
  const focusedPaneRef = useRef<FocusedPane>('editor');
  const setFocusedPane = useCallback((pane: FocusedPane) => {
    focusedPaneRef.current = pane;
    setFocusedPaneState(pane);
  }, []);

  useEffect(() => {
    if (mode === 'editor') setFocusedPane('editor');
    else if (mode === 'preview') setFocusedPane('preview');
  }, [mode, setFocusedPane]);

  return { focusedPane, focusedPaneRef, setFocusedPane };
}
