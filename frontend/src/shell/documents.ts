// The page's record of one open tab and the rules that classify it.
import type { LogEncoding, LogInfo, MarkdownFile, Preferences, ViewMode } from '../bridge/records';

export interface EditorDocument {
  /** "document-" plus a number unique for the page's lifetime. */
  id: string;
  /** Absolute path; empty for a never-saved or dropped document. */
  path: string;
  /** Name shown on the tab. */
  name: string;
  /** Current text (Markdown only; empty for logs). */
  content: string;
  /** Text as last read from or written to disk; empty without a path. */
  savedContent: string;
  /** Modification time as last seen, in nanoseconds; 0 when none. */
  modifiedNs: number;
  /**
   * Modification time of the file as this document last read or wrote it.
   * Unlike `modifiedNs` it does not follow a change the user chose to keep
   * out, so that a save can tell it would overwrite another program's work.
   */
  savedModifiedNs?: number;
  /** Present only for logs: the latest description of the open handle. */
  log?: LogInfo;
  /** A log that starts with a UTF-16 byte-order mark: the encoding it names, which the status bar offers. */
  logBom?: LogEncoding;
  /** The file was deleted on disk: the text exists only here now. */
  missing?: boolean;
  /** Brought back by the recovery journal after Tavlo ended without closing; cleared by a save. */
  recovered?: boolean;
  /**
   * The start document while the file the window was started on is read: it
   * carries that file's name and kind so that the first frame shows the right
   * tab and layout, and goes back to its untitled name if the file never comes.
   */
  opening?: StartFile & { untitledName: string };
}

/** The file the window was started on, as the host names it before the page's script runs. */
export interface StartFile {
  path: string;
  name: string;
  log: boolean;
  /** A log's first lines, drawn before the viewer can draw them. */
  lines?: string[];
}

const maxStartLines = 200;

/** The host's description of the start file, or null when there is none or it is not understood. */
export function startFileOf(value: unknown): StartFile | null {
  if (typeof value !== 'object' || value === null) return null;
  const { path, name, log, lines } = value as Record<string, unknown>;
  if (typeof path !== 'string' || typeof name !== 'string' || typeof log !== 'boolean' || name === '') return null;
  const start: StartFile = { path, name, log };
  if (Array.isArray(lines) && lines.every((line) => typeof line === 'string')) {
    start.lines = (lines as string[]).slice(0, maxStartLines);
  }
  return start;
}

/** The start document, named after the start file when there is one. */
export function startDocument(counter: DocumentCounter, start: StartFile | null): EditorDocument {
  const doc = counter.newDocument();
  if (!start) return doc;
  return { ...doc, name: start.name, opening: { ...start, untitledName: doc.name } };
}

/** The documents with a start placeholder that was not replaced given back its untitled name. */
export function settleStartDocument(docs: EditorDocument[]): EditorDocument[] {
  if (!docs.some((d) => d.opening)) return docs;
  return docs.map((d) => {
    if (!d.opening) return d;
    const { opening, ...rest } = d;
    return { ...rest, name: opening.untitledName };
  });
}

function endsWithFold(text: string, suffixes: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return suffixes.some((suffix) => lower.endsWith(suffix));
}

export function isMarkdownName(name: string): boolean {
  return endsWithFold(name, ['.md', '.markdown']);
}

/**
 * Every file that is not Markdown opens in the log viewer: rotated logs
 * (app.log.1), dated ones, .txt, .out, .csv and names without an extension.
 */
export function isLogPath(path: string): boolean {
  return path !== '' && !isMarkdownName(path);
}

/**
 * A log document is one that holds a log handle: once open, the kind never
 * changes, even when Save As gives a Markdown document a name like notes.txt.
 */
export function isLogDocument(doc: Pick<EditorDocument, 'log'>): boolean {
  return doc.log !== undefined;
}

export function isDirty(doc: EditorDocument): boolean {
  // A document whose file is gone would be lost by closing it.
  if (doc.missing) return true;
  if (isLogDocument(doc)) return doc.log?.dirty === true;
  return doc.content !== doc.savedContent;
}

/** The window's title names the active document, so window lists tell windows apart. */
export function windowTitle(doc: EditorDocument | undefined): string {
  if (doc === undefined) return 'Tavlo';
  return `${isDirty(doc) ? '\u25CF ' : ''}${doc.name} \u2014 Tavlo`;
}

/** Logs are only ever shown in the editor pane, whatever mode is stored. */
export function effectiveViewMode(mode: ViewMode, doc: EditorDocument | undefined): ViewMode {
  return doc !== undefined && (isLogDocument(doc) || doc.opening?.log === true) ? 'editor' : mode;
}

/**
 * Numbers documents. New and opened documents share one counter, so an
 * untitled name skips the numbers that opened documents took.
 */
export class DocumentCounter {
  private next = 1;

  newDocument(): EditorDocument {
    const n = this.next++;
    return { id: `document-${n}`, path: '', name: `Untitled-${n}.md`, content: '', savedContent: '', modifiedNs: 0 };
  }

  fromFile(file: MarkdownFile): EditorDocument {
    const n = this.next++;
    return {
      id: `document-${n}`,
      path: file.path,
      name: file.name,
      content: file.content,
      // Without a path there is nothing on disk: a non-empty text starts dirty.
      savedContent: file.path !== '' ? file.content : '',
      modifiedNs: file.modifiedNs,
      savedModifiedNs: file.modifiedNs,
    };
  }
}

export const defaultPreferences: Preferences = {
  theme: 'dark',
  fontSize: 14,
  wordWrap: true,
  viewMode: 'split',
  previewSync: true,
  previewZoom: 100,
  split: 50,
  autoReloadExternalChanges: false,
  checkForUpdates: true,
};

function clampNumber(value: unknown, low: number, high: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, value));
}

/** Takes what the host sent, keeping defaults for missing or bad fields. */
export function normalizePreferences(input: unknown): Preferences {
  const raw = (typeof input === 'object' && input !== null ? input : {}) as Record<string, unknown>;
  const d = defaultPreferences;
  const bool = (key: keyof Preferences, fallback: boolean) => (typeof raw[key] === 'boolean' ? (raw[key] as boolean) : fallback);
  const viewMode = raw.viewMode === 'editor' || raw.viewMode === 'split' || raw.viewMode === 'preview' ? raw.viewMode : d.viewMode;
  return {
    theme: raw.theme === 'light' ? 'light' : raw.theme === 'dark' ? 'dark' : d.theme,
    fontSize: Math.round(clampNumber(raw.fontSize, 10, 32, d.fontSize)),
    wordWrap: bool('wordWrap', d.wordWrap),
    viewMode,
    previewSync: bool('previewSync', d.previewSync),
    previewZoom: Math.round(clampNumber(raw.previewZoom, 50, 200, d.previewZoom) / 10) * 10,
    split: clampNumber(raw.split, 25, 75, d.split),
    autoReloadExternalChanges: bool('autoReloadExternalChanges', d.autoReloadExternalChanges),
    checkForUpdates: bool('checkForUpdates', d.checkForUpdates),
  };
}
