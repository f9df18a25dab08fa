// One Monaco model per open Markdown document, kept while the document is
// open: switching tabs swaps models on the one editor, so each document keeps
// its own undo history, cursor, selection and scroll position — also while a
// log or the preview alone is shown and the editor itself is gone.
import type * as monaco from 'monaco-editor/editor/editor.api.js';
import { loadedMonaco } from './loadedMonaco';

interface Entry {
  model: monaco.editor.ITextModel;
  viewState: monaco.editor.ICodeEditorViewState | null;
}

export interface TextPosition {
  line: number;
  column: number;
}

export class DocumentModels {
  private readonly entries = new Map<string, Entry>();
  /**
   * Where the cursor goes when a document is first shown (a recovered one:
   * where it was). Not pruned with the models: a tab is given its start
   * before the list that holds it may have reached `keepOnly`.
   */
  private readonly starts = new Map<string, TextPosition>();

  /** The document's model, made from `text` the first time. */
  model(id: string, text: string, language: string): monaco.editor.ITextModel {
    let entry = this.entries.get(id);
    if (!entry || entry.model.isDisposed()) {
      entry = { model: loadedMonaco().editor.createModel(text, language), viewState: null };
      this.entries.set(id, entry);
    }
    return entry.model;
  }

  saveViewState(id: string, state: monaco.editor.ICodeEditorViewState | null): void {
    const entry = this.entries.get(id);
    if (entry) entry.viewState = state;
  }

  viewState(id: string): monaco.editor.ICodeEditorViewState | null {
    return this.entries.get(id)?.viewState ?? null;
  }

  startAt(id: string, position: TextPosition): void {
    this.starts.set(id, position);
  }

  /** The start position of a document shown for the first time; asked once. */
  takeStart(id: string): TextPosition | undefined {
    const start = this.starts.get(id);
    this.starts.delete(id);
    return start;
  }

  /** The cursor of a document not shown right now, as it was left (or is to start). */
  cursor(id: string): TextPosition | undefined {
    const position = this.entries.get(id)?.viewState?.cursorState[0]?.position;
    if (position) return { line: position.lineNumber, column: position.column };
    return this.starts.get(id);
  }

  /** Lets go of the models of documents that are no longer open. */
  keepOnly(openIds: Iterable<string>): void {
    const open = new Set(openIds);
    for (const [id, entry] of this.entries) {
      if (open.has(id)) continue;
      entry.model.dispose();
      this.entries.delete(id);
    }
  }

  disposeAll(): void {
    this.keepOnly([]);
  }
}
