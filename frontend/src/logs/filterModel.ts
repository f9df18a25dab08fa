// The filtered view's data: the host's filter job for the find bar's pattern,
// its progress, and the few matching lines the list shows. The host keeps
// every match; the page holds pages of rows around the list's view only, so a
// pattern matching millions of lines costs no more here than one matching a
// hundred. It knows nothing of React or the DOM, so that its rules can be
// tested against a scripted host.
import type { LogFilterIndex, LogFilterLines, LogFilterStatus, LogLine } from '../bridge/records';
import { errorMessage } from '../bridge/hostBridge';
import type { FindQuery } from './findLineMatches';

/** Typing pauses this long before the filter starts over. */
export const filterDelayMs = 250;
/** Polls while the host walks the log; a finished filter is polled at the viewer's own rate. */
export const filterPollMs = 50;
/** Rows asked for in one call; the host answers at most 200. */
export const pageRows = 100;
/** Rows read ahead beyond each side of the view, so that scrolling a little shows rows already there. */
export const prefetchRows = 100;
/** Rows kept beyond each side of the view; pages wholly further away are dropped. */
export const keptRows = 400;
/** Browsers stop growing an element somewhere past 2^24 px; a longer list maps its scroll range instead. */
export const maxScrollHeight = 8_000_000;

export const quickFilters = ['ERROR', 'WARN', 'INFO', 'DEBUG'] as const;

export interface FilterBridge {
  startLogFilter(handle: number, query: string, regex: boolean, matchCase: boolean): Promise<number>;
  pollLogFilter(handle: number, job: number): Promise<LogFilterStatus>;
  logFilterLines(handle: number, job: number, index: number, count: number): Promise<LogFilterLines>;
  logFilterIndex(handle: number, job: number, offset: number): Promise<LogFilterIndex>;
  cancelLogFilter(handle: number, job?: number): Promise<null>;
}

export interface FilterHost {
  readonly bridge: FilterBridge;
  readonly handle: number;
  /** How long a finished filter waits between polls (which let it go on over new bytes). */
  idlePollMs(): number;
  changed(): void;
  setTimer(fn: () => void, ms: number): number;
  clearTimer(id: number): void;
}

export interface FilterPattern {
  text: string;
  regex: boolean;
  matchCase: boolean;
}

const emptyPattern: FilterPattern = { text: '', regex: false, matchCase: false };
const ignore = () => undefined;

export function samePattern(a: FilterPattern, b: FilterPattern): boolean {
  return a.text === b.text && a.regex === b.regex && a.matchCase === b.matchCase;
}

export class FilterModel {
  shown = false;
  /** The latest pattern from the find bar; the filter runs it once typing pauses. */
  pattern: FilterPattern = emptyPattern;
  /** Matching lines found so far. */
  total = 0;
  done = false;
  scanned = 0;
  size = 0;
  /** Why the host refused the pattern or stopped; empty otherwise. */
  error = '';
  /** The matching line at or before the editor's current line; -1 when none or not known yet. */
  currentIndex = -1;
  /** The row the list's keys act on; -1 when none. */
  selected = -1;
  /** Rises when the list should bring `selected` into view (the current line's row became known). */
  revealSerial = 0;
  /** Rises with every start over of the filter: the list goes back to its top. */
  runSerial = 0;

  private running: FilterPattern | null = null;
  private job = 0;
  /** Rises with every start and stop; an answer from an older epoch is dropped. */
  private epoch = 0;
  /** The host's generation of the running filter; -1 until the first answer. */
  private generation = -1;
  private startTimer: number | null = null;
  private pollTimer: number | null = null;
  private pages = new Map<number, LogLine[]>();
  private loading = new Set<number>();
  private viewFirst = 0;
  private viewLast = 0;
  private position: number | null = null;
  private indexBusy = false;
  private indexAgain = false;
  /** The last answer for the current line cannot change until the log grows past it. */
  private indexFinal = false;
  /** The list still shows whatever the filter opened with: the current line's row may take the selection. */
  private followsCurrent = true;
  private cachedQuery: FindQuery = '';
  private disposed = false;

  constructor(private readonly host: FilterHost) {}

  /** What the rows match, as the highlighting takes it; the same object while the pattern stays. */
  query(): FindQuery {
    const p = this.running ?? emptyPattern;
    const cached = this.cachedQuery;
    if (typeof cached === 'string' ? cached === p.text && !p.regex && !p.matchCase
      : cached.text === p.text && cached.regex === p.regex && cached.matchCase === p.matchCase) return cached;
    this.cachedQuery = p.regex || p.matchCase ? { ...p } : p.text;
    return this.cachedQuery;
  }

  /** The filter has not reached the end of the log yet. */
  scanning(): boolean {
    return this.running !== null && !this.done && this.error === '';
  }

  show(): void {
    if (this.shown) return;
    this.shown = true;
    this.restart();
  }

  hide(): void {
    if (!this.shown) return;
    this.shown = false;
    this.stop();
    this.host.changed();
  }

  toggle(): void {
    if (this.shown) this.hide();
    else this.show();
  }

  /** A new pattern from the find bar: started after a pause in typing, or at once (Enter, a quick filter). */
  setPattern(pattern: FilterPattern, immediate = false): void {
    this.pattern = { ...pattern };
    if (!this.shown || this.disposed) return;
    if (pattern.text === '') {
      this.restart();
      return;
    }
    const runs = this.running !== null && samePattern(this.running, pattern);
    if (immediate) {
      if (this.startTimer !== null || !runs) this.restart();
      return;
    }
    this.clearStartTimer();
    // Typed back to what already runs: nothing to start over.
    if (runs) return;
    this.startTimer = this.host.setTimer(() => {
      this.startTimer = null;
      this.restart();
    }, filterDelayMs);
  }

  /** The editor's current line moved. */
  setPosition(offset: number): void {
    if (offset === this.position) return;
    this.position = offset;
    this.indexFinal = false;
    this.askIndex();
  }

  /** The rows the list shows, [first, last); rows around them are read, rows far from them dropped. */
  setView(first: number, last: number): void {
    this.viewFirst = Math.max(0, first);
    this.viewLast = Math.max(this.viewFirst, last);
    this.trim();
    this.ensureRows();
  }

  row(index: number): LogLine | undefined {
    return this.pages.get(Math.floor(index / pageRows))?.[index % pageRows];
  }

  /** Rows held by the page. */
  cachedRows(): number {
    let n = 0;
    for (const page of this.pages.values()) n += page.length;
    return n;
  }

  /** The user moved the selection or the list: the current line's row no longer takes it. */
  select(index: number): void {
    this.followsCurrent = false;
    const clamped = this.total === 0 ? -1 : Math.max(0, Math.min(this.total - 1, index));
    if (clamped === this.selected) return;
    this.selected = clamped;
    this.host.changed();
  }

  userScrolled(): void {
    this.followsCurrent = false;
  }

  /** Makes a disposed model usable again (a remounted view). */
  resume(): void {
    if (!this.disposed) return;
    this.disposed = false;
    if (this.shown) this.restart();
  }

  dispose(): void {
    this.disposed = true;
    this.stop();
  }

  private clearStartTimer(): void {
    if (this.startTimer === null) return;
    this.host.clearTimer(this.startTimer);
    this.startTimer = null;
  }

  /** Ends whatever runs and forgets its rows. */
  private stop(): void {
    this.epoch++;
    this.clearStartTimer();
    if (this.pollTimer !== null) this.host.clearTimer(this.pollTimer);
    this.pollTimer = null;
    if (this.job !== 0) this.host.bridge.cancelLogFilter(this.host.handle, this.job).catch(ignore);
    this.job = 0;
    this.running = null;
    this.generation = -1;
    this.total = 0;
    this.done = false;
    this.scanned = 0;
    this.size = 0;
    this.error = '';
    this.indexBusy = false;
    this.indexAgain = false;
    this.dropRows();
  }

  private dropRows(): void {
    this.pages.clear();
    this.loading.clear();
    this.currentIndex = -1;
    this.selected = -1;
    this.indexFinal = false;
    this.followsCurrent = true;
  }

  private restart(): void {
    this.stop();
    this.runSerial++;
    const pattern = this.pattern;
    if (!this.shown || this.disposed || pattern.text === '') {
      this.host.changed();
      return;
    }
    const epoch = this.epoch;
    const { bridge, handle } = this.host;
    this.running = pattern;
    this.host.changed();
    bridge.startLogFilter(handle, pattern.text, pattern.regex, pattern.matchCase).then(
      (job) => {
        if (epoch !== this.epoch) {
          bridge.cancelLogFilter(handle, job).catch(ignore);
          return;
        }
        this.job = job;
        // The current line's row is asked for once the first poll brings lines.
        void this.poll(epoch);
      },
      (error: unknown) => {
        if (epoch !== this.epoch) return;
        this.error = errorMessage(error);
        this.host.changed();
      },
    );
  }

  /**
   * An answer carries the host's generation: a higher one means the filter
   * started over from the first byte, and every row held is stale. False
   * when the answer is older than what is known.
   */
  private adopt(generation: number): boolean {
    if (generation < this.generation) return false;
    if (generation > this.generation) {
      const first = this.generation === -1;
      this.generation = generation;
      if (!first) {
        this.total = 0;
        this.dropRows();
        this.askIndex();
      }
    }
    return true;
  }

  private async poll(epoch: number): Promise<void> {
    const { bridge, handle } = this.host;
    let status: LogFilterStatus;
    try {
      status = await bridge.pollLogFilter(handle, this.job);
    } catch (error) {
      if (epoch !== this.epoch) return;
      this.error = errorMessage(error);
      this.host.changed();
      return;
    }
    if (epoch !== this.epoch) return;
    if (this.adopt(status.generation)) {
      if (status.error) {
        this.error = status.error;
        this.host.changed();
        return;
      }
      const grew = status.total !== this.total;
      this.total = status.total;
      this.done = status.done;
      this.scanned = status.scanned;
      this.size = status.size;
      if (grew) {
        this.ensureRows();
        if (!this.indexFinal) this.askIndex();
      }
      this.host.changed();
    }
    this.pollTimer = this.host.setTimer(() => {
      this.pollTimer = null;
      void this.poll(epoch);
    }, this.done ? this.host.idlePollMs() : filterPollMs);
  }

  /** Reads the pages of the rows around the view that are missing or were short when read. */
  private ensureRows(): void {
    if (this.job === 0 || this.total === 0) return;
    const from = Math.max(0, this.viewFirst - prefetchRows);
    const to = Math.min(this.total, this.viewLast + prefetchRows);
    for (let page = Math.floor(from / pageRows); page * pageRows < to; page++) {
      const held = this.pages.get(page);
      const wanted = Math.min(pageRows, this.total - page * pageRows);
      if ((held === undefined || held.length < wanted) && !this.loading.has(page)) this.readPage(page);
    }
  }

  private readPage(page: number): void {
    const epoch = this.epoch;
    const generation = this.generation;
    const { bridge, handle } = this.host;
    this.loading.add(page);
    bridge.logFilterLines(handle, this.job, page * pageRows, pageRows).then(
      (answer) => {
        if (epoch !== this.epoch) return;
        if (generation === this.generation) this.loading.delete(page);
        if (!this.adopt(answer.generation)) return;
        if (answer.total > this.total) this.total = answer.total;
        this.pages.set(page, answer.lines);
        this.trim();
        this.host.changed();
      },
      () => {
        if (epoch === this.epoch && generation === this.generation) this.loading.delete(page);
      },
    );
  }

  /** Drops pages wholly outside the kept stretch around the view. */
  private trim(): void {
    const from = this.viewFirst - keptRows;
    const to = this.viewLast + keptRows;
    for (const page of this.pages.keys()) {
      if ((page + 1) * pageRows <= from || page * pageRows >= to) this.pages.delete(page);
    }
  }

  private askIndex(): void {
    if (this.job === 0 || this.position === null || this.disposed) return;
    if (this.indexBusy) {
      this.indexAgain = true;
      return;
    }
    this.indexBusy = true;
    const epoch = this.epoch;
    const offset = this.position;
    // Once the filter has walked past the line, later matches all lie after it.
    const final = this.done && offset < this.size;
    const settle = () => {
      this.indexBusy = false;
      if (this.indexAgain) {
        this.indexAgain = false;
        this.askIndex();
      }
    };
    this.host.bridge.logFilterIndex(this.host.handle, this.job, offset).then(
      (answer) => {
        if (epoch !== this.epoch) return;
        if (this.adopt(answer.generation) && answer.generation === this.generation && offset === this.position) {
          this.indexFinal = final;
          if (answer.index !== this.currentIndex) {
            this.currentIndex = answer.index;
            if (this.followsCurrent && answer.index >= 0) {
              this.selected = answer.index;
              this.revealSerial++;
            }
            this.host.changed();
          }
        }
        settle();
      },
      () => {
        if (epoch === this.epoch) settle();
      },
    );
  }
}

/** The pane's header line. */
export function filterHeader(model: Pick<FilterModel, 'pattern' | 'error' | 'total' | 'done'>): string {
  if (model.pattern.text === '') return 'Type a pattern in the find bar';
  if (model.error !== '') return model.error;
  const lines = `${model.total.toLocaleString()} matching ${model.total === 1 ? 'line' : 'lines'}`;
  return model.done ? lines : `${lines} so far…`;
}

/** Height of the scrolled content: the rows' own height up to what a browser can show. */
export function contentHeight(total: number, rowHeight: number): number {
  return Math.min(total * rowHeight, maxScrollHeight);
}

/** The largest first row: the last row then ends the view. */
export function maxTopIndex(total: number, rowHeight: number, viewportHeight: number): number {
  return Math.max(0, total - viewportHeight / rowHeight);
}

/**
 * The first row shown (with a fraction) at a scroll position. Up to the
 * height limit a pixel is a pixel; past it the scroll range stands for the
 * rows in proportion.
 */
export function topIndexAt(scrollTop: number, total: number, rowHeight: number, viewportHeight: number): number {
  if (total * rowHeight <= maxScrollHeight) return scrollTop / rowHeight;
  const range = maxScrollHeight - viewportHeight;
  if (range <= 0) return 0;
  return (Math.min(Math.max(scrollTop, 0), range) / range) * maxTopIndex(total, rowHeight, viewportHeight);
}

/** The scroll position that shows `topIndex` first; the inverse of topIndexAt. */
export function scrollTopFor(topIndex: number, total: number, rowHeight: number, viewportHeight: number): number {
  if (total * rowHeight <= maxScrollHeight) return topIndex * rowHeight;
  const top = maxTopIndex(total, rowHeight, viewportHeight);
  if (top <= 0) return 0;
  return (Math.min(Math.max(topIndex, 0), top) / top) * (maxScrollHeight - viewportHeight);
}
