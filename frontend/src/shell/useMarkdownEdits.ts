// Edits of a Markdown document: typing reported by the editor, and a task
// ticked in the preview. The editor makes the tick when it is there, keeping
// its cursor and selection; with the preview alone the document's model takes
// it, and the new text is reported as the editor would report typing.
import { useCallback, type RefObject } from 'react';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import type { DocumentModels } from '../editor/documentModels';
import { toggleTaskOfDocument } from '../editor/taskToggle';
import { isLogDocument, type EditorDocument } from './documents';
import type { DocumentUpdate } from './useDocuments';

export function useMarkdownEdits(
  docsRef: RefObject<EditorDocument[]>,
  activeIdRef: RefObject<string>,
  setDocuments: (update: DocumentUpdate) => void,
  models: DocumentModels,
  editorHandle: RefObject<MarkdownEditorHandle | null>,
) {
  const onEditorChange = useCallback(
    (text: string, id: string) => {
      setDocuments((docs) => docs.map((d) => (d.id === id ? { ...d, content: text } : d)));
    },
    [setDocuments],
  );
  const onToggleTask = useCallback(
    (line: number, shownChecked: boolean) => {
      const id = activeIdRef.current;
      if (editorHandle.current) {
        editorHandle.current.toggleTask(id, line, shownChecked);
        return;
      }
      const doc = docsRef.current.find((d) => d.id === id);
      if (!doc || isLogDocument(doc)) return;
      const text = toggleTaskOfDocument(models, id, doc.content, line, shownChecked);
      if (text !== undefined) onEditorChange(text, id);
    },
    [docsRef, activeIdRef, models, editorHandle, onEditorChange],
  );
  return { onEditorChange, onToggleTask };
}
