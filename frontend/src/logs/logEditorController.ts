// Drives one Monaco editor over a window of at most 2 MiB of a log. The host
// owns the log's text and history: every edit becomes byte-range
// replacements sent in order on one promise chain, undo and redo go to the
// host, and the window is re-read around the cursor when it nears an edge.
import { monaco } from '../editor/monaco';
import { errorMessage } from '../bridge/hostBridge';
import type { ContextMenuCommand, ContextMenuOptions, LogInfo, LogLineAtResult, LogMarks, LogWindow } from '../bridge/records';
import { gutterChars, gutterLabel, lineStartBytes, type GutterLabels } from './lineNumbers';
import { markedWindowLines, windowLineAt, windowLineStarts, type ByteLine } from './marks';
import { findLineMatches, type FindQuery } from './findLineMatches';
import {
  byteToRaw,
  fileByteToRaw,
  lineBreakStyle,
  maxEditedWindowBytes,
  maxPasteChars,
  modelToRaw,
  normalizeLineBreaks,
  planEdit,
  rawToFileByte,
  rawToModel,
  utf8Length,
  windowByteLength,
  unitBytesOf,
  type InvalidBytes,
  type LineBreak,
  type UnitBytes,
} from './logText';
import { UndoGroups } from './undoGroups';

export const pasteTooLarge = 'Paste exceeds the 2 MiB editor window';
export const unmappableWindow = 'This window cannot be mapped to original byte offsets and is view-only';
export const invalidWindow = 'This window contains invalid UTF-8 or an external conflict and is view-only';

/** Windows larger than this are re-read when the cursor nears one of their ends. */
const rereadMinChars = 65_536;
const rereadEdgeChars = 2048;
/** A scroll this soon after the user's wheel, key or button press is theirs (smooth scrolling runs on a while). */
const userScrollMs = 1000;
/** How soon to ask again while the host's line count has not reached the window. */
const lineCountRetryMs = 1000;

export interface EditorBridge {
  readLogWindow(handle: number, offset: number): Promise<LogWindow>;
  replaceLog(handle: number, start: number, end: number, text: string): Promise<LogInfo>;
  undoLog(handle: number): Promise<LogInfo>;
  redoLog(handle: number): Promise<LogInfo>;
  statLog(handle: number): Promise<LogInfo>;
  showContextMenu(options: ContextMenuOptions): Promise<ContextMenuCommand>;
  logLineAt(handle: number, offset: number): Promise<LogLineAtResult>;
}

export interface EditorCallbacks {
  /** The log's description as the document knows it. */
  info(): LogInfo;
  onInfo(info: LogInfo): void;
  onPosition(offset: number): void;
  onPendingEdit(): void;
  onError(message: string): void;
  /** Ctrl+Home or Ctrl+End: the start or the end of the whole log, not of the window. */
  onJump?(where: 'start' | 'end'): void;
  /** The user scrolled the view up (false), or down to the end of the log (true). */
  onFollow?(following: boolean): void;
  /** Ctrl+G: go to a line of the whole log. */
  onGoToLine?(): void;
}

const contextMenuActions: Readonly<Record<string, string>> = {
  cut: 'editor.action.clipboardCutAction',
  copy: 'editor.action.clipboardCopyAction',
  paste: 'editor.action.clipboardPasteAction',
  selectAll: 'editor.action.selectAll',
};

export class LogEditorController {
  private window: LogWindow | null = null;
  private modelText = '';
  private raw = '';
  private rawBytes = 0;
  private lineBreak: LineBreak = '\n';
  /** The window's invalid bytes, each shown as one U+FFFD; null when it has none. */
  private invalid: InvalidBytes | null = null;
  /** File bytes per code unit of the text for a log read in another encoding; 0 for UTF-8. */
  private unitBytes: UnitBytes = 0;
  private editable = false;
  private saving = false;
  private lastEditError: string | null = null;
  private chain: Promise<void> = Promise.resolve();
  /** Counts accepted edits, so that a read overlapping one is repeated. */
  private edits = 0;
  /** Counts loaded windows, so that edits queued for an older window after a failure are dropped. */
  private windowNumber = 0;
  private failedWindow = -1;
  private seekNumber = 0;
  private searchSelectionNumber = 0;
  private searchSelection: monaco.Selection | null = null;
  private lastScrollPosition: monaco.Position | null = null;
  private lastScrollTop = 0;
  /** When the user last turned the wheel, pressed a key or a button here: only their scrolls start or stop following. */
  private lastUserInput = -Infinity;
  private readonly groups = new UndoGroups();
  private labels: GutterLabels | null = null;
  private labelTimer: ReturnType<typeof setTimeout> | undefined;
  private own = false;
  private disposed = false;
  /** The host's marks, as last given; drawn on the lines of the window that hold them. */
  private marks: LogMarks | null = null;
  private readonly markDecorations: monaco.editor.IEditorDecorationsCollection;
  /** Batches of edits sent to the host and not answered yet: the host's offsets lag the window's text meanwhile. */
  private unconfirmed = 0;
  /** The window's line starts in file bytes, for the text they were counted in. */
  private starts: { raw: string; windowNumber: number; starts: number[] } | null = null;
  private readonly subscriptions: monaco.IDisposable[] = [];
  private readonly removers: (() => void)[] = [];

  constructor(
    private readonly editor: monaco.editor.IStandaloneCodeEditor,
    private readonly element: HTMLElement,
    private readonly bridge: EditorBridge,
    private readonly handle: number,
    private readonly callbacks: EditorCallbacks,
  ) {
    this.markDecorations = editor.createDecorationsCollection();
    this.subscriptions.push(
      editor.onDidChangeModelContent((event) => this.onContentChange(event)),
      editor.onDidChangeCursorPosition(() => this.onCursor()),
      editor.onDidScrollChange((event) => {
        if (event.scrollTopChanged) this.onScroll(event.scrollTop);
      }),
    );
    this.listen('keydown', (event) => this.onKeyDown(event as KeyboardEvent));
    this.listen('contextmenu', (event) => this.onContextMenu(event as MouseEvent));
    this.listen('paste', (event) => this.onPaste(event as ClipboardEvent));
    for (const type of ['wheel', 'keydown', 'mousedown']) this.listen(type, () => (this.lastUserInput = performance.now()));
  }

  private listen(type: string, handler: (event: Event) => void): void {
    this.element.addEventListener(type, handler, true);
    this.removers.push(() => this.element.removeEventListener(type, handler, true));
  }

  dispose(): void {
    this.disposed = true;
    clearTimeout(this.labelTimer);
    this.seekNumber++;
    this.subscriptions.forEach((s) => s.dispose());
    this.removers.forEach((remove) => remove());
    this.markDecorations.clear();
  }

  /** The host's marks: the window's lines that hold one get a marker in the gutter and a tint. */
  setMarks(marks: LogMarks): void {
    this.marks = marks;
    this.drawMarks();
  }

  /** The bytes of the window's line that holds `offset`; null when the window does not hold it. */
  lineAt(offset: number): ByteLine | null {
    const window = this.window;
    if (!window) return null;
    return windowLineAt(this.lineStarts(), window.offset, this.markEnd(window), offset);
  }

  private lineStarts(): number[] {
    const known = this.starts;
    if (known && known.windowNumber === this.windowNumber && known.raw === this.raw) return known.starts;
    const starts = windowLineStarts(this.raw, this.invalid, this.unitBytes);
    this.starts = { raw: this.raw, windowNumber: this.windowNumber, starts };
    return starts;
  }

  /** Past the window's last byte that a line of it holds: the log's end belongs to its last line. */
  private markEnd(window: LogWindow): number {
    const end = window.offset + this.rawBytes;
    return end >= window.size ? end + 1 : end;
  }

  private drawMarks(): void {
    const window = this.window;
    const marks = this.marks;
    if (!window || !marks || this.disposed) return;
    // Offsets of another revision point into other text. Until the host's
    // marks for this text come, the decorations stay where Monaco moved them
    // with the edits (a window load has cleared them).
    if (marks.revision !== window.revision || this.unconfirmed > 0) return;
    if (marks.offsets.length === 0) {
      this.markDecorations.clear();
      return;
    }
    const lines = markedWindowLines(this.lineStarts(), window.offset, this.markEnd(window), marks.offsets);
    this.markDecorations.set(
      lines.map((line) => ({
        range: new monaco.Range(line, 1, line, 1),
        options: {
          isWholeLine: true,
          className: 'log-mark-line',
          linesDecorationsClassName: 'log-mark-gutter',
          stickiness: monaco.editor.TrackedRangeStickiness.NeverGrowsWhenTypingAtEdges,
        },
      })),
    );
  }

  private model(): monaco.editor.ITextModel {
    const model = this.editor.getModel();
    if (!model) throw new Error('log editor has no model');
    return model;
  }

  private updateReadOnly(): void {
    this.editor.updateOptions({ readOnly: !this.editable || this.saving });
  }

  setSaving(saving: boolean): void {
    this.saving = saving;
    this.updateReadOnly();
  }

  focus(): void {
    this.editor.focus();
  }

  /** Resolves once no edit is on its way to the host. */
  private async idle(): Promise<void> {
    for (;;) {
      const chain = this.chain;
      await chain;
      if (chain === this.chain) return;
    }
  }

  async flush(): Promise<void> {
    await this.idle();
    if (this.lastEditError !== null) throw new Error(this.lastEditError);
  }

  clearSearchSelection(): void {
    this.searchSelectionNumber++;
    const selection = this.searchSelection;
    this.searchSelection = null;
    if (selection && this.editor.getSelection()?.equalsSelection(selection)) {
      this.withOwnChange(() => this.editor.setPosition(selection.getStartPosition()));
    }
  }

  private withOwnChange(fn: () => void): void {
    const was = this.own;
    this.own = true;
    try {
      fn();
    } finally {
      this.own = was;
    }
  }

  /** Byte offset in the log of a model offset, when it maps to one. */
  private logicalOffset(modelOffset: number): number | undefined {
    if (!this.window) return undefined;
    const rawIndex = modelToRaw(this.raw, modelOffset);
    if (rawIndex === undefined) return undefined;
    const byte = rawToFileByte(this.raw, rawIndex, this.invalid, this.unitBytes);
    return byte === undefined ? undefined : this.window.offset + byte;
  }

  /** The byte offset of the cursor in the log; undefined before a window is shown. */
  cursor(): number | undefined {
    return this.window ? this.cursorOffset() : undefined;
  }

  private cursorOffset(): number | undefined {
    const position = this.editor.getPosition();
    if (!position) return undefined;
    return this.logicalOffset(this.model().getOffsetAt(position));
  }

  /** Loads the window around `target` and puts the cursor there, or selects the match of `query` that starts there. */
  async seek(target: number, query?: FindQuery): Promise<void> {
    const seekNumber = ++this.seekNumber;
    const selectionNumber = this.searchSelectionNumber;
    let window: LogWindow;
    for (;;) {
      await this.idle();
      const edits = this.edits;
      window = await this.bridge.readLogWindow(this.handle, Math.max(0, target));
      if (this.disposed || seekNumber !== this.seekNumber) return;
      if (query !== undefined && selectionNumber !== this.searchSelectionNumber) return;
      if (edits === this.edits) break;
    }
    this.load(window, target, query);
  }

  private load(window: LogWindow, target: number, query: FindQuery | undefined): void {
    const editor = this.editor;
    const model = this.model();
    this.own = true;
    try {
      model.setValue(window.text);
      model.setEOL(monaco.editor.EndOfLineSequence.LF);
      // A window without CR is the model's text as it stands: reading the
      // model back would only copy 2 MiB per window for the collector.
      const plain = !window.text.includes('\r');
      this.modelText = plain ? window.text : model.getValue();
      this.raw = window.text;
      this.lineBreak = lineBreakStyle(window.text);
      this.window = { ...window };
      this.invalid =
        window.invalidBytes > 0 ? { count: window.invalidBytes, literal: new Set(window.literalFffd) } : null;
      this.unitBytes = unitBytesOf(this.callbacks.info().encoding);
      this.rawBytes = windowByteLength(window.text, this.invalid, this.unitBytes);
      this.lastEditError = null;
      this.windowNumber++;
      const mappable = plain || this.modelText === normalizeLineBreaks(window.text);
      this.editable = window.editable && mappable;
      this.updateReadOnly();

      // The cursor goes to the first character boundary at or before the target.
      let byte = Math.min(Math.max(0, target - window.offset), this.rawBytes);
      const toRaw = (at: number) => fileByteToRaw(this.raw, at, this.invalid, this.unitBytes);
      let rawIndex = toRaw(byte);
      while (rawIndex === undefined && byte > 0) rawIndex = toRaw(--byte);
      rawIndex ??= 0;
      if (rawIndex > 0 && this.raw[rawIndex - 1] === '\r' && this.raw[rawIndex] === '\n') rawIndex--;
      const position = model.getPositionAt(rawToModel(this.raw, rawIndex) ?? 0);

      let selected = false;
      if (query !== undefined) {
        const match = findLineMatches(
          { offset: window.offset, next: window.offset + this.rawBytes, text: this.raw },
          query,
          target,
          (text, byte) => fileByteToRaw(text, byte, this.invalid, this.unitBytes),
        ).find((m) => m.current);
        const start = match ? rawToModel(this.raw, match.start) : undefined;
        const end = match ? rawToModel(this.raw, match.end) : undefined;
        if (start !== undefined && end !== undefined) {
          const from = model.getPositionAt(start);
          const to = model.getPositionAt(end);
          const selection = new monaco.Selection(from.lineNumber, from.column, to.lineNumber, to.column);
          editor.setSelection(selection);
          this.searchSelection = selection;
          editor.revealRangeInCenter(selection, monaco.editor.ScrollType.Immediate);
          selected = true;
        }
      }
      if (!selected) {
        this.searchSelection = null;
        editor.setPosition(position);
        editor.revealPositionInCenter(position, monaco.editor.ScrollType.Immediate);
      }
    } finally {
      this.own = false;
    }
    this.lastScrollPosition = null;
    this.drawMarks();
    this.numberLines(this.windowNumber, true);
    this.callbacks.onPosition(target);
    if (window.editable && !this.editable) this.callbacks.onError(unmappableWindow);
    // A binary file says so once in the viewer; every window of it would repeat it.
    else if (!window.editable && !this.callbacks.info().binary && this.unitBytes === 0) this.callbacks.onError(invalidWindow);
    if (window.revision !== this.callbacks.info().revision) {
      this.bridge.statLog(this.handle).then(
        (info) => {
          if (!this.disposed) this.callbacks.onInfo(info);
        },
        (error: unknown) => this.callbacks.onError(errorMessage(error)),
      );
    }
  }

  private showLabels(labels: GutterLabels): void {
    this.labels = labels;
    const size = this.window?.size ?? 0;
    this.editor.updateOptions({
      lineNumbers: (n: number) => gutterLabel(labels, n),
      lineNumbersMinChars: gutterChars(labels, this.model().getLineCount(), size),
    });
  }

  /**
   * Numbers the gutter by the lines of the whole log once the host's line
   * count reaches the window; until then it shows byte offsets, and asks
   * again a second later.
   */
  private numberLines(windowNumber: number, fresh = false): void {
    const window = this.window;
    if (!window || this.disposed || windowNumber !== this.windowNumber) return;
    clearTimeout(this.labelTimer);
    if (fresh || this.labels?.kind !== 'lines') {
      this.showLabels({ kind: 'offsets', windowOffset: window.offset, starts: lineStartBytes(this.raw, this.unitBytes) });
    }
    // The host counts line ends byte by byte, which UTF-16 text does not keep to: offsets are true there.
    if (this.unitBytes === 2) return;
    this.bridge.logLineAt(this.handle, window.offset).then(
      (at) => {
        if (this.disposed || windowNumber !== this.windowNumber) return;
        if (at.known) this.showLabels({ kind: 'lines', first: at.line });
        else this.labelTimer = setTimeout(() => this.numberLines(windowNumber), lineCountRetryMs);
      },
      // Offsets stay: they are true, if less handy.
      () => undefined,
    );
  }

  /** After an edit or growth: offsets move with the text; line numbers stay. */
  private relabel(): void {
    if (this.labels?.kind !== 'offsets' || !this.window) return;
    clearTimeout(this.labelTimer);
    const windowNumber = this.windowNumber;
    this.labelTimer = setTimeout(() => this.numberLines(windowNumber), 300);
  }

  private makeViewOnly(message: string): void {
    this.editable = false;
    this.updateReadOnly();
    this.callbacks.onError(message);
  }

  private putBack(): void {
    const state = this.editor.saveViewState();
    this.withOwnChange(() => this.model().setValue(this.modelText));
    if (state) this.editor.restoreViewState(state);
  }

  private onContentChange(event: monaco.editor.IModelContentChangedEvent): void {
    if (this.own || this.disposed || !this.window || !this.window.editable) return;
    if (!this.editable) return;
    const after = this.model().getValue();
    const plan = planEdit(
      { raw: this.raw, rawBytes: this.rawBytes, windowOffset: this.window.offset, lineBreak: this.lineBreak },
      event.changes,
      after,
    );
    if (!plan.ok) {
      if (plan.fatal) this.makeViewOnly(plan.error);
      else {
        this.putBack();
        this.callbacks.onError(plan.error);
      }
      return;
    }
    this.modelText = after;
    this.raw = plan.raw;
    this.rawBytes = plan.rawBytes;
    this.edits++;
    this.groups.record(plan.replacements, performance.now());
    this.relabel();
    this.callbacks.onPendingEdit();
    const windowNumber = this.windowNumber;
    const replacements = plan.replacements;
    this.unconfirmed++;
    const send = async () => {
      for (const r of replacements) {
        // After a rejected edit the offsets of later ones no longer hold.
        if (this.failedWindow === windowNumber) return;
        try {
          const info = await this.bridge.replaceLog(this.handle, r.start, r.end, r.text);
          if (this.window && windowNumber === this.windowNumber) {
            this.window.size = info.size;
            this.window.revision = info.revision;
          }
          if (!this.disposed) this.callbacks.onInfo(info);
        } catch (error) {
          const message = errorMessage(error);
          this.groups.clear();
          this.failedWindow = windowNumber;
          this.lastEditError = message;
          if (windowNumber === this.windowNumber) {
            this.editable = false;
            this.updateReadOnly();
          }
          this.callbacks.onError(message);
          try {
            const info = await this.bridge.statLog(this.handle);
            if (!this.disposed) this.callbacks.onInfo(info);
          } catch {
            // The edit's own message says enough.
          }
          return;
        }
      }
    };
    this.chain = this.chain.then(() =>
      send().finally(() => {
        this.unconfirmed--;
        // The host has every edit: its marks for this revision fit the text again.
        if (this.unconfirmed === 0) this.drawMarks();
      }),
    );
  }

  private onCursor(): void {
    if (this.own || this.disposed || !this.window) return;
    const position = this.editor.getPosition();
    if (!position) return;
    const model = this.model();
    const modelOffset = model.getOffsetAt(position);
    const offset = this.logicalOffset(modelOffset);
    if (offset === undefined) return;
    this.lastScrollPosition = null;
    this.callbacks.onPosition(offset);
    const length = model.getValueLength();
    if (length <= rereadMinChars) return;
    const window = this.window;
    const nearEnd = length - modelOffset <= rereadEdgeChars && window.offset + this.rawBytes < window.size;
    const nearStart = modelOffset <= rereadEdgeChars && window.offset > 0;
    if (nearEnd || nearStart) this.seek(offset).catch((error: unknown) => this.callbacks.onError(errorMessage(error)));
  }

  private onScroll(scrollTop: number): void {
    const previousTop = this.lastScrollTop;
    this.lastScrollTop = scrollTop;
    if (this.own || this.disposed || !this.window) return;
    // Layout and window loads move the view too; following answers only to the user's own scrolling.
    if (performance.now() - this.lastUserInput < userScrollMs) {
      if (scrollTop < previousTop - 1) this.callbacks.onFollow?.(false);
      else if (scrollTop > previousTop && this.atBottom() && this.reachesLogEnd()) this.callbacks.onFollow?.(true);
    }
    const ranges = this.editor.getVisibleRanges();
    if (ranges.length === 0) return;
    const first = ranges[0].getStartPosition();
    if (this.lastScrollPosition?.equals(first)) return;
    this.lastScrollPosition = first;
    const offset = this.logicalOffset(this.model().getOffsetAt(first));
    if (offset !== undefined) this.callbacks.onPosition(offset);
  }

  private onKeyDown(event: KeyboardEvent): void {
    if (!event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.code === 'KeyG' && !event.shiftKey) {
      // Monaco's own Go to Line knows only the window's lines.
      event.preventDefault();
      event.stopPropagation();
      this.callbacks.onGoToLine?.();
      return;
    }
    if ((event.code === 'Home' || event.code === 'End') && !event.shiftKey) {
      // The window is a slice: its own start and end mean nothing to the user.
      event.preventDefault();
      event.stopPropagation();
      this.callbacks.onJump?.(event.code === 'Home' ? 'start' : 'end');
      return;
    }
    if (event.code !== 'KeyZ' && event.code !== 'KeyY') return;
    event.preventDefault();
    event.stopPropagation();
    const redo = event.code === 'KeyY' || event.shiftKey;
    const offset = this.cursorOffset() ?? this.window?.offset ?? 0;
    void this.stepHistory(redo, offset).catch((error: unknown) => this.callbacks.onError(errorMessage(error)));
  }

  /**
   * Undoes or redoes one group of edits (a typed word, a run of deletions, a
   * paste): the host keeps one step per replacement, so a group takes as
   * many steps. The window is then read again around the change.
   */
  private async stepHistory(redo: boolean, cursor: number): Promise<void> {
    await this.idle();
    const group = redo ? this.groups.takeRedo() : this.groups.takeUndo();
    const steps = group?.steps ?? 1;
    let revision = this.callbacks.info().revision;
    let last: LogInfo | undefined;
    for (let i = 0; i < steps; i++) {
      const info = redo ? await this.bridge.redoLog(this.handle) : await this.bridge.undoLog(this.handle);
      if (this.disposed) return;
      if (info.revision === revision) {
        // Nothing left to move: the host's history was reset (a save) under the groups.
        this.groups.clear();
        last ??= info;
        break;
      }
      revision = info.revision;
      last = info;
    }
    if (!last) return;
    this.callbacks.onInfo(last);
    const target = group ? (redo ? group.caret : group.offset) : cursor;
    await this.seek(Math.min(Math.max(0, target), last.size));
  }

  private atBottom(): boolean {
    const editor = this.editor;
    const lineHeight = editor.getOption(monaco.editor.EditorOption.lineHeight);
    return editor.getScrollTop() + editor.getLayoutInfo().height >= editor.getScrollHeight() - lineHeight;
  }

  /** The window holds the last byte of the log. */
  private reachesLogEnd(): boolean {
    return this.window !== null && this.window.offset + this.rawBytes >= this.window.size;
  }

  /**
   * Shows what a growing log gained since the window was read, keeping the
   * view at its end. The new bytes are appended to the window when they fit
   * and map exactly; otherwise the window is read again at the end.
   */
  async followTail(size: number): Promise<void> {
    const window = this.window;
    if (!window || this.disposed) return;
    const end = window.offset + this.rawBytes;
    if (end >= size) {
      this.showEnd();
      return;
    }
    // Only a window that already shows the end can simply grow.
    if (end < window.size) return;
    const seekNumber = this.seekNumber;
    await this.idle();
    const edits = this.edits;
    const next = await this.bridge.readLogWindow(this.handle, size);
    if (this.disposed || seekNumber !== this.seekNumber || edits !== this.edits || this.window !== window) return;
    const from = end - next.offset;
    const index = from >= 0 && next.revision === window.revision ? byteToRaw(next.text, from) : undefined;
    const tail = index === undefined ? '' : next.text.slice(index);
    const fits = this.rawBytes + (next.offset + utf8Length(next.text) - end) <= maxEditedWindowBytes;
    if (index === undefined || !next.editable || !this.editable || !fits || this.raw.endsWith('\r')) {
      await this.seek(next.size);
      this.showEnd();
      return;
    }
    const model = this.model();
    const text = normalizeLineBreaks(tail);
    this.withOwnChange(() => {
      const last = model.getLineCount();
      const column = model.getLineMaxColumn(last);
      model.applyEdits([{ range: new monaco.Range(last, column, last, column), text }]);
    });
    this.modelText += text;
    this.raw += tail;
    this.rawBytes = utf8Length(this.raw);
    this.lineBreak = lineBreakStyle(this.raw);
    window.size = next.size;
    this.relabel();
    this.drawMarks();
    this.showEnd();
  }

  /** Cursor and view at the last line, as a followed log shows it. */
  private showEnd(): void {
    const model = this.model();
    const last = model.getLineCount();
    const position = new monaco.Position(last, model.getLineMaxColumn(last));
    this.withOwnChange(() => {
      if (!this.editor.getSelection()?.isEmpty()) return;
      this.editor.setPosition(position);
      this.editor.revealLine(last, monaco.editor.ScrollType.Immediate);
    });
    const window = this.window;
    if (window) this.callbacks.onPosition(window.offset + this.rawBytes);
  }

  private onContextMenu(event: MouseEvent): void {
    event.preventDefault();
    event.stopPropagation();
    const selection = this.editor.getSelection();
    const readOnly = !this.editable || this.saving;
    this.bridge
      .showContextMenu({
        editable: !readOnly,
        hasSelection: selection !== null && !selection.isEmpty(),
        canSelectAll: this.model().getValueLength() > 0,
        link: false,
        canSaveLink: false,
      })
      .then((command) => {
        const action = contextMenuActions[command];
        if (!action || this.disposed) return;
        this.editor.focus();
        this.editor.trigger('contextMenu', action, null);
      })
      .catch((error: unknown) => this.callbacks.onError(errorMessage(error)));
  }

  private onPaste(event: ClipboardEvent): void {
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (text.length <= maxPasteChars) return;
    event.preventDefault();
    event.stopPropagation();
    this.callbacks.onError(pasteTooLarge);
  }
}
