// The editable window of a log: a Monaco editor whose text is a slice of at
// most 2 MiB of the log, kept in step with the host by LogEditorController.
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { LogInfo, LogMarks, ThemeName } from '../bridge/records';
import { monaco, monacoThemeName } from '../editor/monacoSetup';
import { installPrimaryPaste } from '../editor/primaryPaste';
import { EditorHighlights } from './editorHighlights';
import type { FindQuery } from './findLineMatches';
import type { Highlighters } from './highlighters';
import { LogEditorController } from './logEditorController';
import type { ByteLine } from './marks';

export interface LogEditorWindowProps {
  info: LogInfo;
  theme: ThemeName;
  fontSize: number;
  wordWrap: boolean;
  /** The user's rules that colour whole lines. */
  highlighters: Highlighters;
  /** The host's marks; the window's marked lines are drawn so. */
  marks: LogMarks;
  onInfo: (info: LogInfo) => void;
  onPosition: (offset: number) => void;
  onPendingEdit: () => void;
  onJump: (where: 'start' | 'end') => void;
  onFollow: (following: boolean) => void;
  onGoToLine: () => void;
  onError: (message: string) => void;
  /** Called once the first window is in the editor (or could not be read). */
  onFirstWindow?: () => void;
}

export interface LogEditorWindowHandle {
  seek(offset: number, query?: FindQuery): Promise<void>;
  clearSearchSelection(): void;
  flush(): Promise<void>;
  /** False while the editor is not made yet (its handle exists a moment before it). */
  focus(): boolean;
  setSaving(saving: boolean): void;
  /** Shows the lines a followed log gained, up to `size`. */
  followTail(size: number): Promise<void>;
  /** The bytes of the window's line that holds `offset`; null when the window does not hold it. */
  lineAt(offset: number): ByteLine | null;
  /** The cursor's byte offset in the log; undefined before the window is shown. */
  cursor(): number | undefined;
}

export const LogEditorWindow = forwardRef<LogEditorWindowHandle, LogEditorWindowProps>(function LogEditorWindow(props, ref) {
  const hostRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<LogEditorController | null>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const highlightsRef = useRef<EditorHighlights | null>(null);
  const latest = useRef(props);
  latest.current = props;
  // Saving may be asked for before the editor exists (the shell starts a save on a fresh viewer).
  const savingRef = useRef(false);

  useImperativeHandle(ref, () => ({
    seek: (offset, query) => controllerRef.current?.seek(offset, query) ?? Promise.resolve(),
    clearSearchSelection: () => controllerRef.current?.clearSearchSelection(),
    flush: () => controllerRef.current?.flush() ?? Promise.resolve(),
    focus: () => {
      if (!controllerRef.current) return false;
      controllerRef.current.focus();
      return true;
    },
    followTail: (size) => controllerRef.current?.followTail(size) ?? Promise.resolve(),
    lineAt: (offset) => controllerRef.current?.lineAt(offset) ?? null,
    cursor: () => controllerRef.current?.cursor(),
    setSaving: (saving) => {
      savingRef.current = saving;
      controllerRef.current?.setSaving(saving);
    },
  }));

  const handle = props.info.handle;
  useEffect(() => {
    const element = hostRef.current;
    if (!element) return;
    const initial = latest.current;
    const editor = monaco.editor.create(element, {
      value: '',
      language: 'log',
      theme: monacoThemeName(initial.theme),
      automaticLayout: true,
      wordWrap: initial.wordWrap ? 'on' : 'off',
      minimap: { enabled: false },
      scrollBeyondLastLine: false,
      fontSize: initial.fontSize,
      fontFamily: 'Consolas, "DejaVu Sans Mono", "Liberation Mono", monospace',
      contextmenu: false,
      readOnly: true,
      renderWhitespace: 'selection',
      // Every line of a log starts with the same year: highlighting the word at the cursor only adds noise.
      occurrencesHighlight: 'off',
      // Stack traces and dumps make lines of many kilobytes; colouring them
      // token by token held the page for seconds after each window load.
      maxTokenizationLineLength: 2000,
      padding: { top: 12 },
    });
    editorRef.current = editor;
    const controller = new LogEditorController(editor, element, hostBridge, handle, {
      info: () => latest.current.info,
      onInfo: (info) => latest.current.onInfo(info),
      onPosition: (offset) => latest.current.onPosition(offset),
      onPendingEdit: () => latest.current.onPendingEdit(),
      onError: (message) => latest.current.onError(message),
      onJump: (where) => latest.current.onJump(where),
      onFollow: (following) => latest.current.onFollow(following),
      onGoToLine: () => latest.current.onGoToLine(),
    });
    controllerRef.current = controller;
    controller.setMarks(initial.marks);
    const highlights = new EditorHighlights(editor);
    highlights.set(initial.highlighters);
    highlightsRef.current = highlights;
    const primaryPaste = installPrimaryPaste(editor, hostBridge.readPrimarySelection, (message) =>
      latest.current.onError(message),
    );
    controller.setSaving(savingRef.current);
    controller
      .seek(0)
      .catch((error: unknown) => latest.current.onError(errorMessage(error)))
      .finally(() => latest.current.onFirstWindow?.());
    return () => {
      primaryPaste.dispose();
      highlights.dispose();
      highlightsRef.current = null;
      controller.dispose();
      controllerRef.current = null;
      editorRef.current = null;
      const model = editor.getModel();
      editor.dispose();
      if (model && !model.isDisposed()) model.dispose();
    };
  }, [handle]);

  useEffect(() => highlightsRef.current?.set(props.highlighters), [props.highlighters]);
  useEffect(() => controllerRef.current?.setMarks(props.marks), [props.marks]);

  useEffect(() => {
    monaco.editor.setTheme(monacoThemeName(props.theme));
    editorRef.current?.updateOptions({ fontSize: props.fontSize, wordWrap: props.wordWrap ? 'on' : 'off' });
  }, [props.theme, props.fontSize, props.wordWrap]);

  return <div className="log-editor-window" aria-label="Log editor window" ref={hostRef} />;
});
