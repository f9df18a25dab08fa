// The Markdown source editor: one Monaco editor that shows the active
// document; switching documents replaces its text.
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useRef } from 'react';
import { monaco, monacoThemeName } from './monacoSetup';
import { hostBridge, errorMessage, reportRuntimeEvent } from '../bridge/hostBridge';
import { installPrimaryPaste } from './primaryPaste';
import type { ThemeName } from '../bridge/records';
import { RevealTracker } from './reveal';
import { enterInList, isListItem, listIndentAfter, toggleEmphasis } from './markdownEditing';
import type { DocumentModels } from './documentModels';
import { toggleTask } from './taskToggle';

export interface MarkdownEditorProps {
  /** The document shown; each has its own model in `models`. */
  documentId: string;
  models: DocumentModels;
  value: string;
  /**
   * The text of document `documentId` after edits. Reported once per frame,
   * after the edit is painted, so that a key never waits for the copy of the
   * whole text and the work it starts; `flush` reports a waiting change at once.
   */
  onChange: (text: string, documentId: string) => void;
  onScrollLine: (line: number) => void;
  /** A line to bring into view (preview-to-editor scroll sync). */
  revealLine?: number;
  theme: ThemeName;
  fontSize: number;
  wordWrap: boolean;
  language: string;
}

export interface MarkdownEditorHandle {
  /** Opens the find widget, with the replace field when `replace` is set. */
  showFind(replace: boolean): void;
  /** Steps to the next match, or the previous one when `previous` is set. */
  findNext(previous: boolean): void;
  /** False while the editor is not created yet. */
  focus(): boolean;
  /** Reports an edit still waiting for its frame, so that what `onChange` gave is the model's text. */
  flush(): void;
  /** The cursor of the document shown, if any. */
  cursor(): { documentId: string; line: number; column: number } | null;
  /** Ticks or opens the task on `line` of the document shown (see `toggleTask`); false when nothing changed. */
  toggleTask(documentId: string, line: number, shownChecked: boolean): boolean;
  /** Puts the cursor at the start of `line`, shows that line at the top and takes the keys; false without an editor. */
  goToLine(line: number): boolean;
}

/** Longer than the editor's smooth scroll, so that all of its steps are covered. */
const revealGuardMs = 400;

const contextMenuActions: Readonly<Record<string, string>> = {
  cut: 'editor.action.clipboardCutAction',
  copy: 'editor.action.clipboardCopyAction',
  paste: 'editor.action.clipboardPasteAction',
  selectAll: 'editor.action.selectAll',
};

/** Runs an editor action; fails when the editor or the action does not exist. */
export function runEditorAction(editor: monaco.editor.IStandaloneCodeEditor | null, id: string): void {
  const action = editor?.getAction(id);
  if (!editor || !action) throw new Error('Monaco action is not registered: ' + id);
  editor.focus();
  void action.run();
}

/** Enter continues lists, Tab indents list items, Ctrl+B and Ctrl+I toggle emphasis. */
function installMarkdownEditing(editor: monaco.editor.IStandaloneCodeEditor): monaco.IDisposable[] {
  const single = () => {
    const selections = editor.getSelections();
    const model = editor.getModel();
    return selections && selections.length === 1 && model ? { selection: selections[0], model } : null;
  };
  const onKey = editor.onKeyDown((event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const target = single();
    if (!target) return;
    const { selection, model } = target;
    if (event.keyCode === monaco.KeyCode.Enter && !event.shiftKey && selection.isEmpty()) {
      const line = model.getLineContent(selection.startLineNumber);
      const action = enterInList(line, selection.startColumn - 1);
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      if (action.kind === 'continue') {
        // As an edit, not as typed text: typing a line break would add the editor's own
        // indentation to the item's, and each level would double.
        const at = selection.getStartPosition();
        editor.pushUndoStop();
        editor.executeEdits(
          'markdown-list',
          [{ range: new monaco.Range(at.lineNumber, at.column, at.lineNumber, at.column), text: action.insert }],
          [new monaco.Selection(at.lineNumber + 1, action.insert.length, at.lineNumber + 1, action.insert.length)],
        );
        editor.pushUndoStop();
      } else {
        const n = selection.startLineNumber;
        editor.executeEdits('markdown-list', [{ range: new monaco.Range(n, 1, n, line.length + 1), text: '' }]);
      }
      return;
    }
    if (event.keyCode === monaco.KeyCode.Tab) {
      const first = selection.startLineNumber;
      const last = selection.endLineNumber;
      const lines: number[] = [];
      for (let n = first; n <= last; n++) lines.push(n);
      if (!lines.every((n) => isListItem(model.getLineContent(n)))) return;
      event.preventDefault();
      event.stopPropagation();
      const lineAt = (index: number) => model.getLineContent(index + 1);
      const edits = lines.map((n) => {
        const line = model.getLineContent(n);
        const leading = line.length - line.trimStart().length;
        const indent = listIndentAfter(lineAt, n - 1, !event.shiftKey);
        return { range: new monaco.Range(n, 1, n, 1 + leading), text: ' '.repeat(indent) };
      });
      editor.executeEdits('markdown-list', edits);
    }
  });
  const emphasis = (id: string, label: string, key: monaco.KeyCode, marker: string) =>
    editor.addAction({
      id,
      label,
      keybindings: [monaco.KeyMod.CtrlCmd | key],
      run: () => {
        const model = editor.getModel();
        const selections = editor.getSelections();
        if (!model || !selections) return;
        const results = selections.map((selection) => ({ selection, ...toggleEmphasis(model.getValueInRange(selection), marker) }));
        editor.executeEdits(
          'markdown-emphasis',
          results.map((r) => ({ range: r.selection, text: r.text })),
        );
        const only = results.length === 1 ? results[0] : undefined;
        if (only?.cursor !== undefined) {
          const start = only.selection.getStartPosition();
          editor.setPosition({ lineNumber: start.lineNumber, column: start.column + only.cursor });
        }
      },
    });
  return [
    onKey,
    emphasis('tavlo.markdown.bold', 'Bold', monaco.KeyCode.KeyB, '**'),
    emphasis('tavlo.markdown.italic', 'Italic', monaco.KeyCode.KeyI, '*'),
  ];
}

/** Puts `text` into the model as one undoable edit, when it differs. */
function replaceText(model: monaco.editor.ITextModel, text: string): void {
  if (model.getValue() === text) return;
  model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
}

export const MarkdownEditor = forwardRef<MarkdownEditorHandle, MarkdownEditorProps>(function MarkdownEditor(props, ref) {
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  // Set while the component itself replaces the text, so that the change is not reported as an edit.
  const applyingValue = useRef(false);
  const shownId = useRef<string | null>(null);
  // The text last put into or reported from the model: a value equal to it needs no comparison with the model.
  const shownValue = useRef<string | null>(null);
  // Texts reported since the value effect last ran. The shell hands them back
  // in order, but one may arrive after a later key was reported already: it
  // is then ours and old, not a text from elsewhere to put into the model.
  const reported = useRef<string[]>([]);
  const latest = useRef(props);
  latest.current = props;
  const revealTracker = useRef(new RevealTracker());
  // Scrolls caused by revealing a line for the preview are not reported back:
  // the preview would otherwise jump to the editor's new top line.
  const revealGuardUntil = useRef(0);
  // Reports the edit waiting for its frame, if any (set while the editor exists).
  const flushChange = useRef<() => void>(() => undefined);

  useImperativeHandle(ref, () => ({
    showFind(replace: boolean) {
      runEditorAction(editorRef.current, replace ? 'editor.action.startFindReplaceAction' : 'actions.find');
    },
    findNext(previous: boolean) {
      runEditorAction(
        editorRef.current,
        previous ? 'editor.action.previousMatchFindAction' : 'editor.action.nextMatchFindAction',
      );
    },
    focus() {
      if (!editorRef.current) return false;
      editorRef.current.focus();
      return true;
    },
    flush() {
      flushChange.current();
    },
    cursor() {
      const position = editorRef.current?.getPosition();
      if (!position || shownId.current === null) return null;
      return { documentId: shownId.current, line: position.lineNumber, column: position.column };
    },
    toggleTask(documentId: string, line: number, shownChecked: boolean) {
      const editor = editorRef.current;
      const model = editor?.getModel();
      if (!editor || !model || shownId.current !== documentId) return false;
      return toggleTask(model, line, shownChecked, editor);
    },
    goToLine(line: number) {
      const editor = editorRef.current;
      if (!editor) return false;
      // The caller places the preview itself; this scroll is not the preview's to follow.
      revealGuardUntil.current = performance.now() + revealGuardMs;
      editor.setPosition({ lineNumber: line, column: 1 });
      editor.setScrollTop(editor.getTopForLineNumber(line), monaco.editor.ScrollType.Immediate);
      editor.focus();
      return true;
    },
  }));

  // A layout effect, so that the editor exists before the document's model is put into it below.
  useLayoutEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const initial = latest.current;
    const editor = monaco.editor.create(host, {
      model: null,
      theme: monacoThemeName(initial.theme),
      automaticLayout: true,
      wordWrap: initial.wordWrap ? 'on' : 'off',
      minimap: { enabled: false },
      folding: true,
      foldingStrategy: 'auto',
      showFoldingControls: 'mouseover',
      lineNumbers: 'on',
      scrollBeyondLastLine: false,
      fontSize: initial.fontSize,
      fontFamily: 'Consolas, "Cascadia Mono", "DejaVu Sans Mono", "Liberation Mono", monospace',
      renderWhitespace: 'selection',
      contextmenu: false,
      padding: { top: 12 },
    });
    editorRef.current = editor;
    const editingHelps = installMarkdownEditing(editor);
    reportRuntimeEvent('monaco-editor-ready', 'models=' + monaco.editor.getModels().length);

    // The document whose edit waits to be reported; the editor shows its model
    // until then, as a switch of documents reports it first.
    let waiting: string | null = null;
    const flush = () => {
      const id = waiting;
      if (id === null) return;
      waiting = null;
      const text = editor.getValue();
      shownValue.current = text;
      reported.current.push(text);
      latest.current.onChange(text, id);
    };
    flushChange.current = flush;
    const subscriptions = [
      editor.onDidChangeModelContent(() => {
        if (applyingValue.current || waiting !== null || shownId.current === null) return;
        waiting = shownId.current;
        // After the next frame has painted the edit; the timer alone covers a
        // window that draws no frames (hidden), where the frame never comes.
        requestAnimationFrame(() => setTimeout(flush, 0));
        setTimeout(flush, 100);
      }),
      editor.onDidScrollChange((event) => {
        if (!event.scrollTopChanged || performance.now() < revealGuardUntil.current) return;
        const ranges = editor.getVisibleRanges();
        latest.current.onScrollLine(ranges.length > 0 ? ranges[0].startLineNumber : 1);
      }),
      installPrimaryPaste(editor, hostBridge.readPrimarySelection, (message) =>
        reportRuntimeEvent('primary-paste-error', message),
      ),
    ];

    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const model = editor.getModel();
      const selection = editor.getSelection();
      hostBridge
        .showContextMenu({
          editable: true,
          hasSelection: selection !== null && !selection.isEmpty(),
          canSelectAll: (model?.getValueLength() ?? 0) > 0,
          link: false,
          canSaveLink: false,
        })
        .then((command) => {
          const action = contextMenuActions[command];
          if (!action) return;
          editor.focus();
          editor.trigger('contextMenu', action, null);
        })
        .catch((error: unknown) => reportRuntimeEvent('context-menu-error', errorMessage(error)));
    };
    host.addEventListener('contextmenu', onContextMenu, true);

    return () => {
      flush();
      flushChange.current = () => undefined;
      host.removeEventListener('contextmenu', onContextMenu, true);
      subscriptions.forEach((s) => s.dispose());
      editingHelps.forEach((s) => s.dispose());
      // The models belong to the documents, not to this editor: they outlive it.
      if (shownId.current !== null) latest.current.models.saveViewState(shownId.current, editor.saveViewState());
      shownId.current = null;
      editorRef.current = null;
      editor.dispose();
    };
  }, []);

  // Another document: park the old one's view state, show the new one's model.
  useLayoutEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const { models, documentId, value, language } = latest.current;
    if (shownId.current === documentId) return;
    flushChange.current();
    if (shownId.current !== null) models.saveViewState(shownId.current, editor.saveViewState());
    const model = models.model(documentId, value, language);
    applyingValue.current = true;
    try {
      editor.setModel(model);
      if (model.getLanguageId() !== language) monaco.editor.setModelLanguage(model, language);
      replaceText(model, value);
    } finally {
      applyingValue.current = false;
    }
    const state = models.viewState(documentId);
    const start = state ? undefined : models.takeStart(documentId);
    if (state) editor.restoreViewState(state);
    else if (start) {
      const position = { lineNumber: start.line, column: start.column };
      editor.setPosition(position);
      editor.revealPositionInCenter(position);
    }
    shownId.current = documentId;
    shownValue.current = value;
    reported.current = [];
  }, [props.documentId]);

  // A text that did not come from typing (a reload, a save that normalised it) replaces the model's,
  // as an edit, so that it can be undone like any other.
  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (!model) return;
    if (props.value === shownValue.current) {
      reported.current = [];
      return;
    }
    const ours = reported.current.indexOf(props.value);
    if (ours !== -1) {
      reported.current = reported.current.slice(ours + 1);
      return;
    }
    reported.current = [];
    applyingValue.current = true;
    try {
      replaceText(model, props.value);
    } finally {
      applyingValue.current = false;
    }
    shownValue.current = props.value;
  }, [props.value]);

  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (model && model.getLanguageId() !== props.language) monaco.editor.setModelLanguage(model, props.language);
  }, [props.language]);

  useEffect(() => {
    monaco.editor.setTheme(monacoThemeName(props.theme));
    editorRef.current?.updateOptions({ fontSize: props.fontSize, wordWrap: props.wordWrap ? 'on' : 'off' });
  }, [props.theme, props.fontSize, props.wordWrap]);

  useEffect(() => {
    const line = props.revealLine;
    if (!revealTracker.current.next(line) || line === undefined) return;
    const editor = editorRef.current;
    if (!editor) return;
    revealGuardUntil.current = performance.now() + revealGuardMs;
    editor.revealLineInCenter(line, monaco.editor.ScrollType.Smooth);
  }, [props.revealLine]);

  return <div className="editor-host" ref={hostRef} />;
});
