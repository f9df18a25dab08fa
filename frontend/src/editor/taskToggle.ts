// Ticking a task from the preview: the one bracket character on the task's
// line changes in the document's model, as an edit of its own, so that it is
// undone on its own, marks the document changed and reaches the preview and
// the recovery journal as typing does.
import type * as monaco from 'monaco-editor/editor/editor.api.js';
import { taskMarkerOn } from '../preview/taskMarker';
import type { DocumentModels } from './documentModels';

/**
 * Toggles the task on 1-based `line` of `model`, when that line holds a task
 * still in the state `shownChecked` the preview showed; a line changed
 * meanwhile is left alone, and the preview catches up with it on its own.
 * With `editor` showing the model, its cursor and selections stay where they
 * are. Returns whether the text changed.
 */
export function toggleTask(
  model: monaco.editor.ITextModel,
  line: number,
  shownChecked: boolean,
  editor?: monaco.editor.ICodeEditor,
): boolean {
  if (!Number.isInteger(line) || line < 1 || line > model.getLineCount()) return false;
  const task = taskMarkerOn(model.getLineContent(line));
  if (!task || task.checked !== shownChecked) return false;
  const edit = {
    range: { startLineNumber: line, startColumn: task.column + 1, endLineNumber: line, endColumn: task.column + 2 },
    text: shownChecked ? ' ' : 'x',
  };
  if (editor && editor.getModel() === model) {
    // The same character count: the selections before the edit are still valid after it.
    const selections = editor.getSelections() ?? undefined;
    editor.pushUndoStop();
    editor.executeEdits('tavlo.task', [edit], selections);
    editor.pushUndoStop();
  } else {
    model.pushStackElement();
    model.pushEditOperations(null, [edit], () => null);
    model.pushStackElement();
  }
  return true;
}

/**
 * Toggles a task of a document that no editor shows (the preview alone is).
 * Its model first takes in a text that changed elsewhere meanwhile (a
 * reload), as the editor would on showing it. Returns the new text, which
 * the caller reports as the editor reports typing, or undefined.
 */
export function toggleTaskOfDocument(
  models: DocumentModels,
  documentId: string,
  text: string,
  line: number,
  shownChecked: boolean,
): string | undefined {
  const model = models.model(documentId, text, 'markdown');
  if (model.getValue() !== text) model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
  return toggleTask(model, line, shownChecked) ? model.getValue() : undefined;
}
