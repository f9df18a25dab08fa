// The page's only way to reach the host. The host publishes one global async
// function per method on `window`; each returns a promise that resolves with
// the JSON result or rejects with the error message as a plain string.
import type {
  CheckResult,
  ContextMenuCommand,
  ContextMenuOptions,
  FileState,
  HighlighterRule,
  HostPreferences,
  InstallResult,
  LogChunk,
  LogEncoding,
  LogCountMap,
  LogCountResult,
  LogFilterIndex,
  LogFilterLines,
  LogFilterStatus,
  LogMarks,
  LogInfo,
  LogLineAtResult,
  LogLineOffsetResult,
  LogSaveResult,
  LogSearchResult,
  LogTimeOffset,
  LogWindow,
  MarkdownFile,
  Preferences,
  SessionRecord,
  ThemeName,
  RecoveredDocumentRecord,
  UpdateCheckStartResult,
  DropItem,
} from './records';

/** The host methods as published on `window`, with their argument order. */
export interface HostMethods {
  ReportRuntimeEvent(kind: string, detail: string): Promise<null>;
  GetVersion(): Promise<string>;
  GetInitialFile(): Promise<MarkdownFile | null>;
  OpenFile(): Promise<MarkdownFile | null>;
  ReadFile(path: string): Promise<MarkdownFile>;
  OpenLog(path: string): Promise<LogInfo>;
  ReadLog(handle: number, offset: number, align: boolean): Promise<LogChunk>;
  ReadLogBefore(handle: number, offset: number): Promise<LogChunk>;
  ReadLogWindow(handle: number, offset: number): Promise<LogWindow>;
  StatLog(handle: number): Promise<LogInfo>;
  ReplaceLog(handle: number, start: number, end: number, inserted: string): Promise<LogInfo>;
  UndoLog(handle: number): Promise<LogInfo>;
  RedoLog(handle: number): Promise<LogInfo>;
  StartLogSave(handle: number, destination: string): Promise<number>;
  StartLogSaveAs(handle: number): Promise<number | null>;
  PollLogSave(handle: number, id: number): Promise<LogSaveResult>;
  CancelLogSave(handle: number, id: number): Promise<null>;
  FindLog(handle: number, query: string, offset: number, previous: boolean): Promise<number>;
  PollLogSearch(handle: number, id: number): Promise<LogSearchResult>;
  CancelLogSearch(handle: number, id: number): Promise<null>;
  CountLogMatches(handle: number, query: string): Promise<number>;
  PollLogCount(handle: number, id: number, offset: number): Promise<LogCountResult>;
  CancelLogCount(handle: number, id: number): Promise<null>;
  FindLogPattern(
    handle: number, query: string, regex: boolean, matchCase: boolean, offset: number, previous: boolean,
  ): Promise<number>;
  CountLogPattern(handle: number, query: string, regex: boolean, matchCase: boolean): Promise<number>;
  /** Starts walking the log for the lines that match; one filter per handle, a new one replaces the old. */
  StartLogFilter(handle: number, query: string, regex: boolean, matchCase: boolean): Promise<number>;
  /** Polling also lets a filter that is done go on over bytes the log gained since. */
  PollLogFilter(handle: number, id: number): Promise<LogFilterStatus>;
  LogFilterLines(handle: number, id: number, index: number, count: number): Promise<LogFilterLines>;
  LogFilterIndex(handle: number, id: number, offset: number): Promise<LogFilterIndex>;
  CancelLogFilter(handle: number, id: number): Promise<null>;
  LogCountMap(handle: number, id: number, buckets: number): Promise<LogCountMap>;
  LogMarks(handle: number): Promise<LogMarks>;
  /** Unmarks the line holding offset, or marks it when it has no mark. */
  ToggleLogMark(handle: number, offset: number): Promise<LogMarks>;
  CloseLog(handle: number): Promise<null>;
  LogLineAt(handle: number, offset: number): Promise<LogLineAtResult>;
  LogLineOffset(handle: number, line: number): Promise<LogLineOffsetResult>;
  LogOffsetOfTime(handle: number, query: string): Promise<LogTimeOffset>;
  SetLogEncoding(handle: number, encoding: LogEncoding): Promise<LogInfo>;
  SaveFile(path: string, content: string): Promise<MarkdownFile | null>;
  SaveFileAs(content: string): Promise<MarkdownFile | null>;
  CheckFile(path: string): Promise<FileState>;
  ResolveResource(documentPath: string, reference: string): Promise<string>;
  OpenLink(documentPath: string, reference: string): Promise<MarkdownFile | null>;
  SaveLinkAs(documentPath: string, reference: string): Promise<null>;
  ShowContextMenu(options: ContextMenuOptions): Promise<ContextMenuCommand>;
  ConfirmDiscard(name: string): Promise<boolean>;
  ConfirmReload(name: string): Promise<boolean>;
  /** Save, Don't Save or Cancel before closing a document with unsaved changes. */
  ConfirmCloseDocument(name: string): Promise<'save' | 'discard' | 'cancel'>;
  /** The reload question for a document with changes of its own, which reloading loses. */
  ConfirmReloadChanged(name: string): Promise<boolean>;
  ConfirmOverwrite(name: string): Promise<boolean>;
  /** A message box that says why a document could not be saved. */
  ShowSaveError(name: string, message: string): Promise<null>;
  /** The X primary selection's text: what a middle click pastes. */
  ReadPrimarySelection(): Promise<string>;
  GetPreferences(): Promise<HostPreferences>;
  SavePreferences(preferences: Preferences): Promise<null>;
  GetSession(): Promise<SessionRecord>;
  SaveSession(session: SessionRecord): Promise<null>;
  /** The stored rules; none when the file is missing or unreadable. */
  GetHighlighters(): Promise<HighlighterRule[]>;
  /** Rules with a colour outside the palette or a pattern over 1000 bytes are not kept; at most 64 are. */
  SaveHighlighters(rules: HighlighterRule[]): Promise<null>;
  CheckApplicationUpdate(automatic: boolean): Promise<UpdateCheckStartResult>;
  InstallApplicationUpdate(): Promise<InstallResult>;
  SetDirty(dirty: boolean): Promise<null>;
  SetBrowserFindEnabled(enabled: boolean): Promise<null>;
  WindowMinimize(): Promise<null>;
  /** Resolves with true when the call maximised the window. */
  WindowToggleMaximize(): Promise<boolean>;
  WindowClose(): Promise<null>;
  WindowDrag(): Promise<null>;
  /** `hit` is a hit-test code from 10 (left) to 17 (bottom-right). */
  WindowResize(hit: number): Promise<null>;
  CloseAfterSave(): Promise<null>;
  /** Unsaved documents that windows which ended without closing left behind. */
  GetRecoveredDocuments(): Promise<RecoveredDocumentRecord[]>;
  WriteRecoveredDocument(doc: RecoveredDocumentRecord): Promise<null>;
  /** Paths of the logs whose unsaved edits windows that ended without closing left behind. */
  GetRecoveredLogs(): Promise<string[]>;
  DropRecoveredDocument(key: string): Promise<null>;
  /** Answers the host's "tavlo-flush-recovery": everything unsaved is in the journal. */
  RecoveryFlushed(): Promise<null>;
  /** The save dialog for an export; the path chosen, or null when cancelled. */
  ChooseExportFile(format: ExportFormat, documentPath: string): Promise<string | null>;
  /** Replaces the file at `path` with the exported HTML. */
  WriteExportFile(path: string, html: string): Promise<null>;
  /** Prints the exported HTML to a PDF at `path`; resolves once the file is in place. */
  PrintExportFile(path: string, html: string): Promise<null>;
}

/** The file kinds a Markdown document is exported to. */
export type ExportFormat = 'html' | 'pdf';

declare global {
  interface Window extends Partial<HostMethods> {
    __tavloDropQueue?: DropItem[];
    __tavloDropHandlerReady?: boolean;
    /** The file the window was started on, named by the host before the page's script runs. */
    __tavloStartFile?: unknown;
  }
  interface WindowEventMap {
    'tavlo-drop': CustomEvent<DropItem>;
    'tavlo-save-and-close': Event;
    'tavlo-flush-recovery': Event;
    'application-update-check-result': CustomEvent<CheckResult>;
  }
}

/** The names whose presence is checked when the page starts. */
export const startupBridgeNames: readonly (keyof HostMethods)[] = [
  'ReportRuntimeEvent', 'GetVersion', 'GetInitialFile', 'OpenFile', 'ReadFile', 'OpenLog', 'ReadLog',
  'ReadLogBefore', 'StatLog', 'FindLog', 'PollLogSearch', 'CancelLogSearch', 'CountLogMatches',
  'PollLogCount', 'CancelLogCount', 'CloseLog', 'SaveFile', 'SaveFileAs', 'CheckFile', 'ResolveResource',
  'OpenLink', 'ConfirmDiscard', 'ConfirmReload', 'SaveLinkAs', 'ShowContextMenu', 'GetPreferences',
  'SavePreferences', 'CheckApplicationUpdate', 'InstallApplicationUpdate', 'SetDirty', 'WindowMinimize',
  'WindowToggleMaximize', 'WindowClose', 'WindowDrag', 'WindowResize', 'CloseAfterSave',
];

/** Names of the checked methods that `target` does not define as functions. */
export function missingBridgeNames(target: object): string[] {
  const record = target as Record<string, unknown>;
  return startupBridgeNames.filter((name) => typeof record[name] !== 'function');
}

type MethodName = keyof HostMethods;

// Looked up on every call, not once: the host's stubs are installed before
// the page's scripts run, but a missing one must fail only when it is used,
// in the same way as a rejected call.
function call<K extends MethodName>(name: K, ...args: Parameters<HostMethods[K]>): ReturnType<HostMethods[K]> {
  const fn = (window as unknown as Record<string, unknown>)[name];
  if (typeof fn !== 'function') {
    return Promise.reject(`${name} is not available`) as ReturnType<HostMethods[K]>;
  }
  return (fn as (...a: unknown[]) => ReturnType<HostMethods[K]>).apply(window, args);
}

/** One wrapper per host method the page uses; defaults are filled in here. */
// Native menus follow the page's theme, which the shell sets.
let menuTheme: ThemeName = 'dark';
export function setMenuTheme(theme: ThemeName): void {
  menuTheme = theme;
}

export const hostBridge = {
  reportRuntimeEvent: (kind: string, detail: string) => call('ReportRuntimeEvent', kind, detail),
  version: () => call('GetVersion'),
  initialFile: () => call('GetInitialFile'),
  openFile: () => call('OpenFile'),
  readFile: (path: string) => call('ReadFile', path),
  openLog: (path: string) => call('OpenLog', path),
  readLog: (handle: number, offset: number, align = false) => call('ReadLog', handle, offset, align),
  readLogBefore: (handle: number, offset: number) => call('ReadLogBefore', handle, offset),
  readLogWindow: (handle: number, offset: number) => call('ReadLogWindow', handle, offset),
  statLog: (handle: number) => call('StatLog', handle),
  replaceLog: (handle: number, start: number, end: number, text: string) =>
    call('ReplaceLog', handle, start, end, text),
  undoLog: (handle: number) => call('UndoLog', handle),
  redoLog: (handle: number) => call('RedoLog', handle),
  // An empty destination saves the log to its own path.
  startLogSave: (handle: number) => call('StartLogSave', handle, ''),
  startLogSaveAs: (handle: number) => call('StartLogSaveAs', handle),
  pollLogSave: (handle: number, job: number) => call('PollLogSave', handle, job),
  cancelLogSave: (handle: number, job: number) => call('CancelLogSave', handle, job),
  findLog: (handle: number, query: string, from: number, backward: boolean) =>
    call('FindLog', handle, query, from, backward),
  pollLogSearch: (handle: number, job: number) => call('PollLogSearch', handle, job),
  // Job 0 cancels whatever search runs on the handle.
  cancelLogSearch: (handle: number, job = 0) => call('CancelLogSearch', handle, job),
  countLogMatches: (handle: number, query: string) => call('CountLogMatches', handle, query),
  // Offset -1: there is no current match to rank.
  pollLogCount: (handle: number, job: number, matchOffset = -1) => call('PollLogCount', handle, job, matchOffset),
  cancelLogCount: (handle: number, job = 0) => call('CancelLogCount', handle, job),
  // Letter case respected (matchCase) or the query taken as an RE2 expression
  // (regex); polled and cancelled like findLog and countLogMatches. An invalid
  // expression rejects with RE2's message.
  findLogPattern: (handle: number, query: string, regex: boolean, matchCase: boolean, from: number, backward: boolean) =>
    call('FindLogPattern', handle, query, regex, matchCase, from, backward),
  countLogPattern: (handle: number, query: string, regex: boolean, matchCase: boolean) =>
    call('CountLogPattern', handle, query, regex, matchCase),
  startLogFilter: (handle: number, query: string, regex: boolean, matchCase: boolean) =>
    call('StartLogFilter', handle, query, regex, matchCase),
  pollLogFilter: (handle: number, job: number) => call('PollLogFilter', handle, job),
  logFilterLines: (handle: number, job: number, index: number, count: number) =>
    call('LogFilterLines', handle, job, index, count),
  logFilterIndex: (handle: number, job: number, offset: number) => call('LogFilterIndex', handle, job, offset),
  // Job 0 cancels whatever filter runs on the handle.
  cancelLogFilter: (handle: number, job = 0) => call('CancelLogFilter', handle, job),
  logCountMap: (handle: number, job: number, buckets: number) => call('LogCountMap', handle, job, buckets),
  logMarks: (handle: number) => call('LogMarks', handle),
  toggleLogMark: (handle: number, offset: number) => call('ToggleLogMark', handle, offset),
  closeLog: (handle: number) => call('CloseLog', handle),
  logLineAt: (handle: number, offset: number) => call('LogLineAt', handle, offset),
  logLineOffset: (handle: number, line: number) => call('LogLineOffset', handle, line),
  logOffsetOfTime: (handle: number, query: string) => call('LogOffsetOfTime', handle, query),
  setLogEncoding: (handle: number, encoding: LogEncoding) => call('SetLogEncoding', handle, encoding),
  saveFile: (path: string, content: string) => call('SaveFile', path, content),
  saveFileAs: (content: string) => call('SaveFileAs', content),
  checkFile: (path: string) => call('CheckFile', path),
  resolveResource: (documentPath: string, source: string) => call('ResolveResource', documentPath, source),
  openLink: (documentPath: string, target: string) => call('OpenLink', documentPath, target),
  saveLinkAs: (documentPath: string, target: string) => call('SaveLinkAs', documentPath, target),
  showContextMenu: (options: ContextMenuOptions) => call('ShowContextMenu', { ...options, dark: menuTheme === 'dark' }),
  confirmDiscard: (name: string) => call('ConfirmDiscard', name),
  showSaveError: (name: string, message: string) => call('ShowSaveError', name, message),
  readPrimarySelection: () => call('ReadPrimarySelection'),
  confirmReload: (name: string) => call('ConfirmReload', name),
  confirmCloseDocument: (name: string) => call('ConfirmCloseDocument', name),
  confirmReloadChanged: (name: string) => call('ConfirmReloadChanged', name),
  confirmOverwrite: (name: string) => call('ConfirmOverwrite', name),
  getPreferences: () => call('GetPreferences'),
  savePreferences: (preferences: Preferences) => call('SavePreferences', preferences),
  getSession: () => call('GetSession'),
  saveSession: (session: SessionRecord) => call('SaveSession', session),
  getHighlighters: () => call('GetHighlighters'),
  saveHighlighters: (rules: HighlighterRule[]) => call('SaveHighlighters', rules),
  checkApplicationUpdate: (automatic: boolean) => call('CheckApplicationUpdate', automatic),
  installApplicationUpdate: () => call('InstallApplicationUpdate'),
  setDirty: (dirty: boolean) => call('SetDirty', dirty),
  setBrowserFindEnabled: (enabled: boolean) => call('SetBrowserFindEnabled', enabled),
  recoveredDocuments: () => call('GetRecoveredDocuments'),
  writeRecoveredDocument: (doc: RecoveredDocumentRecord) => call('WriteRecoveredDocument', doc),
  recoveredLogs: () => call('GetRecoveredLogs'),
  dropRecoveredDocument: (key: string) => call('DropRecoveredDocument', key),
  recoveryFlushed: () => call('RecoveryFlushed'),
  chooseExportFile: (format: ExportFormat, documentPath: string) => call('ChooseExportFile', format, documentPath),
  writeExportFile: (path: string, html: string) => call('WriteExportFile', path, html),
  printExportFile: (path: string, html: string) => call('PrintExportFile', path, html),
};

export type HostBridge = typeof hostBridge;

/** Window commands the shell calls directly, without a wrapper. */
export const windowCommands = {
  minimize: () => call('WindowMinimize'),
  toggleMaximize: () => call('WindowToggleMaximize'),
  close: () => call('WindowClose'),
  drag: () => call('WindowDrag'),
  resize: (hit: number) => call('WindowResize', hit),
  closeAfterSave: () => call('CloseAfterSave'),
};

/** Message text of a rejection: bridge calls reject with plain strings. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Reports a runtime event to the host's log. Never fails: a missing or
 * rejecting reporter must not disturb the page.
 */
export function reportRuntimeEvent(kind: string, detail: string): void {
  if (typeof window.ReportRuntimeEvent !== 'function') return;
  try {
    void Promise.resolve(window.ReportRuntimeEvent(kind, detail)).catch(() => undefined);
  } catch {
    // A throwing reporter is as good as an absent one.
  }
}
