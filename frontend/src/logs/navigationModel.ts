// The navigation list's data: a chunk of at most 240 consecutive lines read
// from the host around where the user looks, a small buffer of lines dropped
// from its front, and the loads that move it. It knows nothing of React or
// the DOM beyond the scrolled element's numbers, so that its loading rules
// can be tested against a scripted host.
import type { LogChunk, LogInfo, LogLine } from '../bridge/records';
import { errorMessage } from '../bridge/hostBridge';
import { findLineMatches, type FindQuery } from './findLineMatches';
import { lineByteToIndex } from './logText';
import { topPadding } from './geometry';
import type { DisplayRow } from './wrapLogLines';

export const maxChunkLines = 240;
export const maxDroppedLines = 120;
/** How far before the end a reload lands when the old place no longer exists. */
export const reloadBackBytes = 65_536;
/** Places this close to the start may lie in the log's first line. */
const firstLineAlignLimit = 16_384;
/** Scroll events right after the list moved itself are its own, not the user's. */
const ownScrollMs = 100;
/**
 * Asks a backward read for the lines before the end of the log as the host
 * sees it then: the host clamps the offset to the size. The size the viewer
 * knows may already be behind a log that is being written.
 */
const logEnd = Number.MAX_SAFE_INTEGER;

export interface NavigationBridge {
  readLog(handle: number, offset: number, align: boolean): Promise<LogChunk>;
  readLogBefore(handle: number, offset: number): Promise<LogChunk>;
  statLog(handle: number): Promise<LogInfo>;
}

/** The scrolled element, as far as loading cares. */
export interface ListView {
  scrollTop: number;
  readonly clientHeight: number;
  readonly scrollHeight: number;
}

export interface SearchReveal {
  offset: number;
  query: FindQuery;
  generation: number;
}

export interface NavigationHost {
  readonly bridge: NavigationBridge;
  readonly handle: number;
  /** The last known description of the log. */
  info(): LogInfo;
  /** Stores a newer description and tells the shell. */
  storeInfo(info: LogInfo): void;
  /** The log was rewritten: the current match is gone; `byLoad` when a load noticed it. */
  revisionChanged(byLoad: boolean): void;
  /** Whether a search is still the current one. */
  searchCurrent(generation: number): boolean;
  /** Display rows of lines with the current wrapping. */
  layout(lines: readonly LogLine[]): DisplayRow[];
  rowHeight(): number;
  view(): ListView | null;
  onError(message: string): void;
  /** Something the list shows changed. */
  changed(): void;
  now(): number;
  /** The viewer follows the end of the log, wherever the list happens to be scrolled. */
  following?(): boolean;
}

export interface LoadOptions {
  align?: boolean;
  atEnd?: boolean;
  append?: boolean;
  reveal?: SearchReveal;
}

type ScrollTarget =
  | { kind: 'top'; value: number }
  | { kind: 'bottom' }
  | { kind: 'delta'; value: number };

interface PendingScroll {
  target: ScrollTarget;
  request: number;
  reveal?: SearchReveal;
}

export class NavigationModel {
  chunk: LogChunk | null = null;
  /** Offset of the first loaded line (or where the load asked, without lines). */
  firstOffset = 0;
  dropped: LogLine[] = [];
  /** The chunk was loaded as the end of the log. */
  atEnd = false;
  loading = false;
  private request = 0;
  private quietUntil = 0;
  private pending: PendingScroll | null = null;
  private disposed = false;

  constructor(private readonly host: NavigationHost) {}

  /** Makes a disposed model usable again (a remounted view). */
  resume(): void {
    this.disposed = false;
  }

  dispose(): void {
    this.disposed = true;
    this.request++;
    this.loading = false;
  }

  /** Ends every running load and forgets the lines, as after a failure. */
  private clear(): void {
    this.chunk = null;
    this.dropped = [];
  }

  private rowsHeight(lines: readonly LogLine[]): number {
    return lines.length === 0 ? 0 : this.host.layout(lines).length * this.host.rowHeight();
  }

  /** Rows of the loaded chunk. */
  rows(): DisplayRow[] {
    return this.chunk ? this.host.layout(this.chunk.lines) : [];
  }

  /** Offset of the line at the top of the list's view. */
  topLineOffset(rows: readonly DisplayRow[] = this.rows()): number {
    const view = this.host.view();
    const scrollTop = view ? view.scrollTop : 0;
    const index = Math.max(0, Math.floor((scrollTop - topPadding) / this.host.rowHeight()));
    const row = rows[index];
    if (row) return row.line.offset;
    return this.chunk?.next ?? 0;
  }

  /** The view is within one row of the end of what is loaded. */
  nearBottom(): boolean {
    const view = this.host.view();
    if (!view) return false;
    return view.scrollTop + view.clientHeight >= view.scrollHeight - this.host.rowHeight();
  }

  /**
   * The list shows the end of the log: its lines reach the known size and it
   * was loaded as the end or scrolled to its bottom; or it was loaded as the
   * end, is still at its bottom, and the log grew before the next read could
   * catch up with it.
   */
  atLogEnd(): boolean {
    const chunk = this.chunk;
    if (!chunk) return false;
    if (chunk.next >= this.host.info().size) return this.atEnd || this.nearBottom();
    return this.atEnd && this.nearBottom();
  }

  /**
   * Runs one load as the newest request: marks the list as loading, and
   * reports a failure only while no newer load has started.
   */
  private async run(load: (request: number) => Promise<void>): Promise<void> {
    const request = ++this.request;
    this.loading = true;
    try {
      await load(request);
    } catch (error) {
      if (request === this.request) {
        this.clear();
        this.host.onError(errorMessage(error));
        this.host.changed();
      }
    } finally {
      if (request === this.request) this.loading = false;
    }
  }

  /**
   * Whether a chunk may be shown with the known description. Growth keeps the
   * revision and every offset read before, so a chunk of the same revision
   * fits whatever size it saw, and a larger size is simply news of growth;
   * only another revision means the log was rewritten under the list.
   */
  private fits(chunk: LogChunk): boolean {
    const known = this.host.info();
    if (chunk.revision !== known.revision) return false;
    if (chunk.size > known.size) this.host.storeInfo({ ...known, size: chunk.size });
    return true;
  }

  /**
   * A chunk did not match the known description: asks the host for the
   * current one and forgets the lines. Null when a newer load took over.
   */
  private async refresh(request: number, known: LogInfo): Promise<LogInfo | null> {
    const fresh = await this.host.bridge.statLog(this.host.handle);
    if (request !== this.request) return null;
    if (fresh.revision !== known.revision) this.host.revisionChanged(true);
    this.host.storeInfo(fresh);
    this.clear();
    this.host.changed();
    return fresh;
  }

  loadLines(offset: number, options: LoadOptions = {}): Promise<void> {
    if (this.disposed) return Promise.resolve();
    const { align = false, atEnd = false, reveal } = options;
    let append = options.append ?? false;
    const host = this.host;
    return this.run(async (request) => {
      const restart = async () => {
        const fresh = await this.refresh(request, host.info());
        if (fresh) void this.loadLines(Math.min(offset, fresh.size), { align, atEnd, reveal });
      };
      let chunk =
        atEnd && !append
          ? await host.bridge.readLogBefore(host.handle, logEnd)
          : await host.bridge.readLog(host.handle, Math.max(0, offset), align);
      // Alignment looks for the line break before the offset; the log's first
      // line has none, so a place inside it would show as a cut-off line.
      const first = chunk.lines[0];
      if (align && !append && first?.truncated && first.offset > 0 && first.offset <= firstLineAlignLimit) {
        if (request !== this.request) return;
        chunk = await host.bridge.readLog(host.handle, 0, false);
      }
      if (request !== this.request) return;
      if (reveal && !host.searchCurrent(reveal.generation)) return;
      if (!this.fits(chunk)) return restart();

      // Following the end, one read did not reach it: more was written since
      // the last look than a read returns. The list sits at the bottom to show
      // the newest lines, so it goes to them instead of walking through every
      // line in between, which it would never catch up with.
      if (atEnd && append && chunk.next < chunk.size) {
        chunk = await host.bridge.readLogBefore(host.handle, logEnd);
        if (request !== this.request) return;
        if (!this.fits(chunk)) return restart();
        append = false;
      }

      const view = host.view();
      let target: ScrollTarget = atEnd ? { kind: 'bottom' } : { kind: 'top', value: 0 };
      let lines = chunk.lines;
      let next = chunk.next;
      const loaded = this.chunk;
      if (append && loaded && loaded.revision === chunk.revision) {
        const added = chunk.lines.filter((line) => line.offset >= loaded.next);
        lines = [...loaded.lines, ...added];
        next = added.length > 0 ? chunk.next : loaded.next;
        // Appending must not move what the user looks at.
        if (!atEnd) target = { kind: 'top', value: view ? view.scrollTop : 0 };
        if (lines.length > maxChunkLines) {
          const gone = lines.slice(0, lines.length - maxChunkLines);
          lines = lines.slice(lines.length - maxChunkLines);
          this.dropped = [...this.dropped, ...gone].slice(-maxDroppedLines);
          if (!atEnd && target.kind === 'top') target = { kind: 'top', value: Math.max(0, target.value - this.rowsHeight(gone)) };
        }
      } else {
        this.dropped = [];
      }

      if (reveal) {
        const lineIndex = lines.findIndex((line) => reveal.offset >= line.offset && reveal.offset < line.next);
        const match =
          lineIndex >= 0 ? findLineMatches(lines[lineIndex], reveal.query, reveal.offset, lineByteToIndex(this.host.info().encoding)).find(
              (m) => m.current,
            ) : undefined;
        if (match) {
          const rows = host.layout(lines);
          const rowIndex = rows.findIndex(
            (row) => row.lineIndex === lineIndex && match.start >= row.start && (row.last || match.start < row.start + row.text.length),
          );
          if (rowIndex >= 0) target = { kind: 'top', value: Math.max(0, rowIndex - 2) * host.rowHeight() + topPadding };
        }
      }

      this.chunk = { lines, next, size: chunk.size, revision: chunk.revision };
      this.firstOffset = lines.length > 0 ? lines[0].offset : Math.max(0, offset);
      this.atEnd = atEnd;
      this.pending = { target, request, reveal };
      host.changed();
    });
  }

  /** Brings back lines before the first loaded one: from the dropped buffer, else from the host. */
  async loadEarlier(): Promise<void> {
    const loaded = this.chunk;
    if (this.disposed || !loaded || this.firstOffset <= 0) return;
    const host = this.host;
    if (this.dropped.length > 0) {
      const restored = this.dropped;
      const lines = [...restored, ...loaded.lines].slice(0, maxChunkLines);
      this.chunk = { ...loaded, lines, next: lines[lines.length - 1].next };
      this.firstOffset = lines[0].offset;
      this.dropped = [];
      this.atEnd = false;
      this.pending = { target: { kind: 'delta', value: this.rowsHeight(restored) }, request: this.request };
      host.changed();
      return;
    }
    const first = this.firstOffset;
    return this.run(async (request) => {
      const chunk = await host.bridge.readLogBefore(host.handle, first);
      if (request !== this.request) return;
      if (!this.fits(chunk)) {
        const fresh = await this.refresh(request, host.info());
        if (fresh) void this.loadLines(Math.max(0, Math.min(first, fresh.size) - reloadBackBytes), { align: true });
        return;
      }
      const current = this.chunk;
      if (!current) return;
      const before = chunk.lines.filter((line) => line.next <= first);
      if (before.length === 0) return;
      const lines = [...before, ...current.lines].slice(0, maxChunkLines);
      this.chunk = { ...current, lines, next: lines[lines.length - 1].next };
      this.firstOffset = lines[0].offset;
      this.atEnd = false;
      this.pending = { target: { kind: 'delta', value: this.rowsHeight(before) }, request };
      host.changed();
    });
  }

  /**
   * Called once the rows of a new chunk are in the document: moves the list
   * where the load wanted it. Returns true when a search match should now be
   * scrolled into view.
   */
  applyPendingScroll(): boolean {
    const pending = this.pending;
    const view = this.host.view();
    this.pending = null;
    if (!pending || !view || this.disposed) return false;
    if (pending.request !== this.request) return false;
    if (pending.reveal && !this.host.searchCurrent(pending.reveal.generation)) return false;
    const target = pending.target;
    if (target.kind === 'bottom') view.scrollTop = view.scrollHeight;
    else if (target.kind === 'top') view.scrollTop = target.value;
    else view.scrollTop = view.scrollTop + target.value;
    this.quietUntil = this.host.now() + ownScrollMs;
    return pending.reveal !== undefined;
  }

  /** Keeps the list from loading while it is moved by the viewer itself. */
  quiet(): void {
    this.quietUntil = this.host.now() + ownScrollMs;
  }

  private mayLoad(): boolean {
    return !this.disposed && !this.loading && this.host.now() >= this.quietUntil && this.chunk !== null;
  }

  /** A scroll of the list: loads more lines near either end. */
  onScroll(): void {
    const view = this.host.view();
    if (!view) return;
    // Rows of a new chunk are on their way and the viewer will place the list
    // itself: this event still comes from the old rows (the list emptied by a
    // rewrite, say) and says nothing of where the user wants to be.
    if (this.pending) return;
    if (view.scrollTop + view.clientHeight < view.scrollHeight - this.host.rowHeight()) this.atEnd = false;
    if (!this.mayLoad()) return;
    const chunk = this.chunk as LogChunk;
    if (view.scrollTop <= 0 && this.firstOffset > 0) {
      void this.loadEarlier();
    } else if (
      view.scrollHeight > view.clientHeight &&
      view.scrollTop + view.clientHeight >= view.scrollHeight - 6 * this.host.rowHeight() &&
      chunk.next < this.host.info().size
    ) {
      void this.loadLines(chunk.next, { append: true });
    }
  }

  /** The wheel over a list too short to scroll still pages through the log. */
  onWheel(deltaY: number): void {
    const view = this.host.view();
    if (!view || view.scrollHeight > view.clientHeight || !this.mayLoad()) return;
    const chunk = this.chunk as LogChunk;
    if (deltaY < 0 && this.firstOffset > 0) void this.loadEarlier();
    else if (deltaY > 0 && chunk.next < this.host.info().size) void this.loadLines(chunk.next, { append: true });
  }

  private follows(): boolean {
    return (this.host.following?.() ?? false) || (this.atLogEnd() && this.nearBottom());
  }

  /** The periodic look at the log: follows growth and notices rewrites. */
  async poll(): Promise<void> {
    if (this.disposed) return;
    const host = this.host;
    let fresh: LogInfo;
    try {
      fresh = await host.bridge.statLog(host.handle);
    } catch (error) {
      if (this.disposed) return;
      this.request++;
      this.loading = false;
      this.clear();
      host.onError(errorMessage(error));
      host.changed();
      return;
    }
    if (this.disposed) return;
    const known = host.info();
    if (fresh.revision < known.revision || (fresh.revision === known.revision && fresh.size < known.size)) return;
    if (fresh.revision !== known.revision) {
      const top = this.topLineOffset();
      // A list that watched the end goes on watching it: after a rotation the
      // old place names nothing the user was looking for.
      const followed = this.follows();
      host.storeInfo(fresh);
      host.revisionChanged(false);
      this.clear();
      host.changed();
      if (followed) {
        void this.loadLines(fresh.size, { atEnd: true });
        return;
      }
      const at = top < fresh.size ? top : Math.max(0, fresh.size - reloadBackBytes);
      void this.loadLines(at, { align: true });
      return;
    }
    // A look that came while a load of the end was on its way may have learnt
    // a larger size than that load then saw: the list still follows.
    const chunk = this.chunk;
    const following = this.follows();
    if (fresh.size !== known.size) host.storeInfo(fresh);
    // A running load is the user's (a seek) or an earlier look's; either way
    // its result is what the list shows next, and this look must not replace it.
    if (chunk && following && chunk.next < fresh.size && !this.loading) {
      void this.loadLines(chunk.next, { atEnd: true, append: true });
    }
  }
}
