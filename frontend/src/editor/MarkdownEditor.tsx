// The Markdown source editor: one Monaco editor that shows the active
// document; switching documents replaces its text.
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { monaco, monacoThemeName } from './monacoSetup';
import { hostBridge, errorMessage, reportRuntimeEvent } from '../bridge/hostBridge';
import type { ThemeName } from '../bridge/records';
import { RevealTracker } from './reveal';

export interface MarkdownEditorProps {
  value: string;
  onChange: (text: string) => void;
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

export const MarkdownEditor = forwardRef<MarkdownEditorHandle, MarkdownEditorProps>(function MarkdownEditor(props, ref) {
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  // Set while the component itself replaces the text, so that the change is not reported as an edit.
  const applyingValue = useRef(false);
  const latest = useRef(props);
  latest.current = props;
  const revealTracker = useRef(new RevealTracker());
  // Scrolls caused by revealing a line for the preview are not reported back:
  // the preview would otherwise jump to the editor's new top line.
  const revealGuardUntil = useRef(0);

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
  }));

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const initial = latest.current;
    const editor = monaco.editor.create(host, {
      value: initial.value,
      language: initial.language,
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
    reportRuntimeEvent('monaco-editor-ready', 'models=' + monaco.editor.getModels().length);

    const subscriptions = [
      editor.onDidChangeModelContent(() => {
        if (!applyingValue.current) latest.current.onChange(editor.getValue());
      }),
      editor.onDidScrollChange((event) => {
        if (!event.scrollTopChanged || performance.now() < revealGuardUntil.current) return;
        const ranges = editor.getVisibleRanges();
        latest.current.onScrollLine(ranges.length > 0 ? ranges[0].startLineNumber : 1);
      }),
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
      host.removeEventListener('contextmenu', onContextMenu, true);
      subscriptions.forEach((s) => s.dispose());
      editorRef.current = null;
      const model = editor.getModel();
      editor.dispose();
      // The editor made the model from `value`; make sure it goes with the editor.
      if (model && !model.isDisposed()) model.dispose();
    };
  }, []);

  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || editor.getValue() === props.value) return;
    applyingValue.current = true;
    try {
      editor.setValue(props.value);
    } finally {
      applyingValue.current = false;
    }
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
