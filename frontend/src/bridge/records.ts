// JSON records exchanged with the host over the script bridge. Each type
// mirrors one host record key for key; byte offsets and sizes are in bytes of
// the log's UTF-8 content, times in nanoseconds since 1970-01-01 UTC.

/** A Markdown document (or the description of a log, with empty content). */
export interface MarkdownFile {
  /** Absolute path; empty for a dropped file that was read in the page. */
  path: string;
  /** Last element of the path. */
  name: string;
  /** Whole file text without a leading byte-order mark; empty for a log. */
  content: string;
  /** Modification time in nanoseconds; 0 when unknown. */
  modifiedNs: number;
}

/** Whether a document still exists and when it last changed. */
export interface FileState {
  exists: boolean;
  /** Nanoseconds; 0 when `exists` is false. */
  modifiedNs: number;
}

/** The encodings a log can be read in; offsets stay bytes of the file either way. */
export type LogEncoding = 'utf-8' | 'latin1' | 'windows-1252' | 'utf-16le' | 'utf-16be';

/** Description of an open log handle. */
export interface LogInfo {
  handle: number;
  path: string;
  name: string;
  /** Bytes of the current logical content. */
  size: number;
  /** Nanoseconds, as last absorbed from the file. */
  modifiedNs: number;
  /** Grows whenever offsets or text read earlier may have become invalid. */
  revision: number;
  /** Content differs from the version last loaded or saved. */
  dirty: boolean;
  /** The file holds NUL bytes near its start: it is shown, never edited. */
  binary: boolean;
  /** The last change another program made that the handle took in: a new file under the path, a shorter file, or the same size rewritten. */
  change: '' | 'rotated' | 'truncated' | 'rewritten';
  /** The revision at which `change` was taken in; 0 when there was none. */
  changeRevision: number;
  /** How the log's bytes are read: a UTF-16 byte-order mark decides at open, the user after that. */
  encoding: LogEncoding;
}

/** One line of a log read by the line readers. */
export interface LogLine {
  /** Byte offset of the first byte that `text` shows. */
  offset: number;
  /** Byte offset just after the line's terminator. */
  next: number;
  /** The line without its terminator, at most 16,384 bytes of it. */
  text: string;
  /** `text` is not the whole line. */
  truncated: boolean;
}

/** Result of `ReadLog` and `ReadLogBefore`. */
export interface LogChunk {
  /** Never null; empty when there are no lines. */
  lines: LogLine[];
  /** Forward reads: where the next read starts. Backward reads: the end offset used. */
  next: number;
  size: number;
  revision: number;
}

/** An editable window of a log (at most 2 MiB). */
export interface LogWindow {
  /** Byte offset of the window's first byte. */
  offset: number;
  text: string;
  size: number;
  revision: number;
  /** Only then may editor changes be mapped back to byte offsets. */
  editable: boolean;
  /** Bytes of the window that are not valid UTF-8; each is shown as its own U+FFFD. */
  invalidBytes: number;
  /** UTF-16 indexes in `text` of the U+FFFD characters that are in the file as such (three bytes), when `invalidBytes` > 0. */
  literalFffd: number[];
}

/** Result of `LogLineAt`: the line of the whole log that holds a byte offset. */
export interface LogLineAtResult {
  /** 1-based line number (LF bytes before the offset + 1); 0 when not known. */
  line: number;
  /** False while the host's line index has not reached the offset. */
  known: boolean;
  /** Bytes from the start of the content that the index covers so far. */
  indexed: number;
  /** LF bytes in the covered part. */
  lines: number;
}

/** Result of `LogLineOffset`: where a line of the whole log starts. */
export interface LogLineOffsetResult {
  /** Byte offset of the line's first byte (the last line's start past the end); 0 when not known. */
  offset: number;
  /** False while the host's line index has not reached the line. */
  known: boolean;
}

/** Result of `LogOffsetOfTime`: where a log whose lines begin with a timestamp reaches a time. */
export interface LogTimeOffset {
  /** Byte offset of the first line stamped at or after the time; the log's size when every stamped line is earlier. */
  offset: number;
  /** False when every stamped line is earlier than the time. */
  found: boolean;
  /** The stamp format detected from the first lines, e.g. "ISO 8601", "syslog", "common log". */
  format: string;
  /** False when the search met stamps out of time order: the line found may not be the first at that time. */
  inOrder: boolean;
}

/** Progress of a background log save. */
export interface LogSaveResult {
  done: boolean;
  /** Bytes written so far. */
  written: number;
  total: number;
  error?: string;
  info?: LogInfo;
}

/** Progress of a background find. */
export interface LogSearchResult {
  done: boolean;
  /** Byte offset of the match; -1 while running, when nothing was found and on failure. */
  offset: number;
  error?: string;
}

/** Progress of a background match count. */
export interface LogCountResult {
  done: boolean;
  /** Matches counted so far; final when done without error. */
  total: number;
  /** Matches starting at or before the polled offset; 0 when not computed. */
  ordinal: number;
  error?: string;
}

/** Progress of a filter: the lines of a log that match a pattern (`StartLogFilter`). */
export interface LogFilterStatus {
  /** The filter has reached the end of the log as last seen; it goes on by itself when the log grows. */
  done: boolean;
  /** Matching lines found so far. */
  total: number;
  /** Bytes of the log the filter has walked. */
  scanned: number;
  /** Bytes it is walking to (the log's size when last polled). */
  size: number;
  /** Rises when the filter starts again from the first byte (an edit, undo or an outside rewrite). */
  generation: number;
  error?: string;
}

/** Result of `LogFilterLines`: matching lines by their index among all matching lines. */
export interface LogFilterLines {
  generation: number;
  total: number;
  /** The lines from the index asked for, in log order; fewer than asked at the end of what was found. */
  lines: LogLine[];
}

/** Result of `LogFilterIndex`: the last matching line that starts at or before an offset. */
export interface LogFilterIndex {
  generation: number;
  /** Its index among the matching lines; -1 when no matching line starts at or before the offset. */
  index: number;
  /** Where that line starts; -1 with index -1. */
  offset: number;
}

/** Result of `LogCountMap`: where a count's matches lie, in equal stretches of the log. */
export interface LogCountMap {
  /** Bytes the count covers. */
  size: number;
  /** Bytes counted so far, from the start. */
  covered: number;
  /** Matches per stretch: stretch i covers [i * size / n, (i + 1) * size / n). Stretches beyond covered hold 0. */
  buckets: number[];
}

/** Result of `LogMarks` and `ToggleLogMark`: the marked places of a log, kept per path between runs. */
export interface LogMarks {
  /** The log revision the offsets point into. */
  revision: number;
  /** Sorted byte offsets, one on each marked line (at its start when placed; edits may move it within the line). */
  offsets: number[];
}

/** What the native context menu offers. */
export interface ContextMenuOptions {
  editable: boolean;
  hasSelection: boolean;
  canSelectAll: boolean;
  link: boolean;
  canSaveLink: boolean;
  /** Set by the bridge from the page's theme. */
  dark?: boolean;
}

/** The word the native context menu answers with; empty when dismissed. */
export type ContextMenuCommand = 'cut' | 'copy' | 'paste' | 'selectAll' | 'copyLink' | 'saveLink' | '';

export type ThemeName = 'dark' | 'light';
export type ViewMode = 'editor' | 'split' | 'preview';

/** The preferences as the page sees them. */
export interface Preferences {
  theme: ThemeName;
  /** Pixels, 10 to 32. */
  fontSize: number;
  wordWrap: boolean;
  viewMode: ViewMode;
  previewSync: boolean;
  /** Per cent, 50 to 200 in steps of 10. */
  previewZoom: number;
  /** Editor pane width in per cent, 25 to 75. */
  split: number;
  autoReloadExternalChanges: boolean;
  checkForUpdates: boolean;
}

/** The preferences as the host answers them: with what the build can do, which is never saved back. */
export interface HostPreferences extends Preferences {
  /** False when the build's updater trusts no release key: no update can ever be found or installed. */
  updatesSetUp?: boolean;
}

/** Answer to an update check request. */
export interface UpdateCheckStartResult {
  ok: boolean;
  /** A check runs and its result will arrive as an event. */
  started: boolean;
  message?: string;
}

/** Final result of an update check ("application-update-check-result"). */
export interface CheckResult {
  ok: boolean;
  updateAvailable: boolean;
  message?: string;
}

/** Answer to an installation request. */
export interface InstallResult {
  ok: boolean;
  message?: string;
}

/** An item of the host's drop instrumentation ("tavlo-drop"). */
export type DropItem =
  | { kind: 'file'; file: MarkdownFile }
  | { kind: 'log' }
  | { kind: 'error'; message: string };

/** What was open at the last change, kept beside the settings; paths only. */
export interface SessionRecord {
  documents: string[];
  /** Index into documents; -1 for none. */
  active: number;
  /** Most recently used first. */
  recent: string[];
}

/** An unsaved document as the recovery journal keeps it. */
export interface RecoveredDocumentRecord {
  /** The page's name for the document: 1 to 64 letters, digits or '-'. */
  key: string;
  /** Empty for a document that was never saved. */
  path: string;
  name: string;
  text: string;
  /** Modification time of the file as the document last read or wrote it; 0 without one. */
  modifiedNs: number;
  /** Cursor, 1-based. */
  line: number;
  column: number;
  /** The tab's place, to reopen in order. */
  tab: number;
  /** Set by the host: when the entry was written (Unix milliseconds). */
  writtenMs?: number;
  /** Set by the host when offering it back: the file is no longer the one the document came from. */
  changed?: boolean;
}

/** The colours a highlighter can give a line, by name; each has a tint per theme. */
export type HighlighterColor = 'red' | 'orange' | 'yellow' | 'green' | 'teal' | 'blue' | 'purple' | 'grey';

/** A rule that colours the whole lines of a log it matches; kept beside the settings. */
export interface HighlighterRule {
  /** Text found anywhere in the line, or an expression as in the find bar; at most 1000 UTF-8 bytes. */
  pattern: string;
  regex: boolean;
  matchCase: boolean;
  color: HighlighterColor;
  enabled: boolean;
}
