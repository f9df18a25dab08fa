// Find and replace, routed to where the keys are: the editor's find widget,
// the log viewer's find bar (logs have no replace), or the preview's own
// find bar. Ctrl+F on a log whose viewer is still being made holds the keys
// typed next for its find bar (see useEditorFocus).
import { useCallback, type RefObject } from 'react';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import type { LogViewerHandle } from '../logs/LogViewer';
import { applyFindKey, emptyPendingFind } from '../logs/pendingFind';
import type { MarkdownPreviewHandle } from '../preview/MarkdownPreview';
import { isLogDocument, type EditorDocument } from './documents';
import type { ShortcutCommand } from './shortcuts';
import type { PendingLogFind } from './useEditorFocus';

export type FindCommand = Extract<
  ShortcutCommand,
  | 'monaco-find'
  | 'monaco-replace'
  | 'monaco-find-next'
  | 'monaco-find-previous'
  | 'preview-find'
  | 'preview-find-next'
  | 'preview-find-previous'
>;

export interface FindTargets {
  editor: RefObject<MarkdownEditorHandle | null>;
  logViewer: RefObject<LogViewerHandle | null>;
  preview: RefObject<MarkdownPreviewHandle | null>;
}

export function useFindCommands(
  activeNow: () => EditorDocument,
  targets: FindTargets,
  pendingLogFind: RefObject<PendingLogFind | null>,
  focusActiveEditor: () => void,
) {
  const { editor: editorHandle, logViewer, preview } = targets;
  const runFind = useCallback(
    (command: FindCommand) => {
      const current = activeNow();
      const log = isLogDocument(current);
      const editor = () => {
        if (!editorHandle.current) throw new Error('Monaco action is not registered: actions.find');
        return editorHandle.current;
      };
      switch (command) {
        case 'monaco-find':
        case 'monaco-replace':
          if (log) {
            if (command === 'monaco-find' && logViewer.current?.showFind() !== true) {
              // The viewer is still being made: hold the keys for its find bar until it can take them.
              pendingLogFind.current = { docId: current.id, find: emptyPendingFind() };
              focusActiveEditor();
            }
          } else editor().showFind(command === 'monaco-replace');
          break;
        case 'monaco-find-next':
        case 'monaco-find-previous':
          if (log) logViewer.current?.findNext(command === 'monaco-find-previous');
          else editor().findNext(command === 'monaco-find-previous');
          break;
        case 'preview-find':
          if (!log) preview.current?.showFind();
          break;
        case 'preview-find-next':
        case 'preview-find-previous':
          if (!log) preview.current?.findNext(command === 'preview-find-previous');
          break;
      }
    },
    [activeNow, editorHandle, logViewer, preview, pendingLogFind, focusActiveEditor],
  );

  /** Feeds a key to the find bar still waiting for its log viewer; true when it took the key. */
  const takePendingKey = useCallback(
    (event: KeyboardEvent): boolean => {
      const pending = pendingLogFind.current;
      const target = event.target instanceof Element ? event.target : null;
      if (!pending || target?.closest('.log-find')) return false;
      const taken = applyFindKey(pending.find, event);
      if (taken === 'pass') return false;
      event.preventDefault();
      event.stopPropagation();
      if (taken === 'cancel') pendingLogFind.current = null;
      return true;
    },
    [pendingLogFind],
  );

  return { runFind, takePendingKey };
}
