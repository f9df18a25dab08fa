// Where the keys go when a document becomes active (at start, after "+", a
// tab click or a close): to its editor or log viewer, unless the user is
// typing in a field of the page. Ctrl+F on a log whose viewer is not there
// yet is kept here too: its find bar takes the keys typed meanwhile.
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import type { LogViewerHandle } from '../logs/LogViewer';
import type { PendingFind } from '../logs/pendingFind';
import { isLogDocument, type EditorDocument } from './documents';

export interface PendingLogFind {
  docId: string;
  find: PendingFind;
}

export function useEditorFocus(
  activeId: string,
  docsRef: RefObject<EditorDocument[]>,
  activeIdRef: RefObject<string>,
  editorHandle: RefObject<MarkdownEditorHandle | null>,
  logViewerRef: RefObject<LogViewerHandle | null>,
) {
  const pendingLogFind = useRef<PendingLogFind | null>(null);

  // The editors arrive a moment after the shell's first paint: until one can take the keys, try again on the
  // next frames, but only while nothing else has the focus (the user may have clicked somewhere meanwhile).
  const focusActiveEditor = useCallback(() => {
    let frames = 0;
    const attempt = () => {
      const focused = document.activeElement;
      const current = docsRef.current.find((d) => d.id === activeIdRef.current);
      const pending = pendingLogFind.current;
      // A find asked for with Ctrl+F takes the focus from wherever it is.
      const finding = pending !== null && pending.docId === current?.id;
      if (!finding && inPageField(focused)) return;
      if (!finding && frames > 0 && focused !== null && focused !== document.body) return;
      let done: boolean | undefined;
      if (finding && current && isLogDocument(current)) {
        done = logViewerRef.current?.showFind(pending.find);
        if (done === true) pendingLogFind.current = null;
      } else if (current && isLogDocument(current)) done = logViewerRef.current?.focus();
      else done = editorHandle.current?.focus();
      if (done !== true && ++frames < 600) window.requestAnimationFrame(attempt);
    };
    window.requestAnimationFrame(attempt);
  }, [docsRef, activeIdRef, editorHandle, logViewerRef]);

  useEffect(() => {
    if (pendingLogFind.current?.docId !== activeId) pendingLogFind.current = null;
    focusActiveEditor();
  }, [activeId, focusActiveEditor]);

  return { focusActiveEditor, pendingLogFind };
}

/** Whether the focus is in a field of the page (not in an editor's own text area). */
function inPageField(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element.closest('.monaco-editor')) return false;
  return element.matches('input, textarea, select, [contenteditable="true"]');
}
