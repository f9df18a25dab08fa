// Unsaved work kept in the host's recovery journal as it changes, with the
// cursor of each document, so that a window that ends without closing loses
// nothing.
import { useCallback, type RefObject } from 'react';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import type { DocumentModels } from '../editor/documentModels';
import type { LogViewerHandle } from '../logs/LogViewer';
import { useRecoveryJournal } from '../recovery/useRecoveryJournal';
import type { EditorDocument } from './documents';

export function useRecovery(
  documents: readonly EditorDocument[],
  currentDocuments: () => readonly EditorDocument[],
  models: DocumentModels,
  editorHandle: RefObject<MarkdownEditorHandle | null>,
  logViewerRef: RefObject<LogViewerHandle | null>,
  setStatus: (message: string) => void,
) {
  const cursorOf = useCallback(
    (id: string) => {
      const shown = editorHandle.current?.cursor();
      if (shown && shown.documentId === id) return { line: shown.line, column: shown.column };
      return models.cursor(id);
    },
    [editorHandle, models],
  );
  const flushLogEdits = useCallback(() => logViewerRef.current?.flush() ?? Promise.resolve(), [logViewerRef]);
  const journal = useRecoveryJournal(documents, currentDocuments, flushLogEdits, cursorOf, setStatus);
  /** Writes what is unsaved now, the editor's last keys included. */
  const flushRecovery = () => {
    journal.observe(currentDocuments());
    return journal.flush();
  };
  return { journal, flushRecovery };
}
