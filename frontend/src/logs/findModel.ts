// The find bar's state: the text, the current match, the background searches
// that move it and the background count that ranks it. Searches and counts
// run as host jobs and are polled; a generation number (searches) and an
// epoch (counts) make every step of a superseded one stop and cancel its job.
import type { LogCountMap, LogCountResult, LogInfo } from '../bridge/records';
import { errorMessage } from '../bridge/hostBridge';
import type { FindQuery } from './findLineMatches';

export const searchPollMs = 80;
export const countPollMs = 150;
export const countDelayMs = 250;
/** Stretches of the log the match map tells apart: finer than that, a bar of a few hundred pixels shows nothing more. */
export const mapBuckets = 512;

export interface FindBridge {
  findLog(handle: number, query: string, from: number, backward: boolean): Promise<number>;
  /** A search with a regular expression or with letter case kept. */
  findLogPattern(
    handle: number,
    query: string,
    regex: boolean,
    matchCase: boolean,
    from: number,
    backward: boolean,
  ): Promise<number>;
  countLogPattern(handle: number, query: string, regex: boolean, matchCase: boolean): Promise<number>;
  pollLogSearch(handle: number, job: number): Promise<{ done: boolean; offset: number; error?: string }>;
  cancelLogSearch(handle: number, job?: number): Promise<null>;
  countLogMatches(handle: number, query: string): Promise<number>;
  pollLogCount(handle: number, job: number, matchOffset?: number): Promise<LogCountResult>;
  cancelLogCount(handle: number, job?: number): Promise<null>;
  logCountMap(handle: number, job: number, buckets: number): Promise<LogCountMap>;
}

export interface FindHost {
  readonly bridge: FindBridge;
  readonly handle: number;
  info(): LogInfo;
  /** Where a search without a current match starts: the navigation list's top line. */
  topLineOffset(): number;
  /** Shows the match in the navigation list. */
  revealInList(offset: number, query: FindQuery, generation: number): void;
  /** Moves the editor window to the match and selects it. */
  seekEditor(offset: number, query: FindQuery): Promise<void>;
  clearEditorSearchSelection(): void;
  onError(message: string): void;
  focusField(): void;
  focusList(): void;
  changed(): void;
  setTimer(fn: () => void, ms: number): number;
  clearTimer(id: number): void;
}

const ignore = () => undefined;

/** What the count cell shows. */
export function countLabel(state: {
  status: string;
  match: number | null;
  count: LogCountResult | null;
  countFor: number | null;
}): string {
  const { count } = state;
  if (count?.error) return 'Error';
  if (state.status !== '') return state.status;
  let ordinal: string;
  if (state.match === null) ordinal = '0';
  else if (count && state.countFor === state.match && count.ordinal !== 0) ordinal = count.ordinal.toLocaleString();
  else ordinal = '…';
  const total = count?.done ? count.total.toLocaleString() : '…';
  return `${ordinal} / ${total}`;
}

export class FindModel {
  open = false;
  text = '';
  /** The text is a regular expression (RE2 syntax on the host). */
  regex = false;
  /** Letter case must match. */
  matchCase = false;
  /** Why the host refused the pattern (shown under the field); empty when it took it. */
  patternError = '';
  /** Byte offset of the current match. */
  match: number | null = null;
  /** "No match", "Log changed" or empty. */
  status = '';
  generation = 0;
  count: LogCountResult | null = null;
  /** The match offset the count's ordinal was computed for. */
  countFor: number | null = null;
  /** Where the count's matches lie, as far as it has counted. */
  map: LogCountMap | null = null;
  /** The same object while the text and options stay, so that memoised rows keep it. */
  private cachedQuery: FindQuery = '';
  private countJob = 0;
  private countEpoch = 0;
  private countStartSize = 0;
  private countTimer: number | null = null;
  private disposed = false;

  constructor(private readonly host: FindHost) {}

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.host.setTimer(resolve, ms));
  }

  label(): string {
    return countLabel(this);
  }

  show(): void {
    if (!this.open) {
      this.open = true;
      this.restartCount();
    }
    this.host.changed();
    this.host.focusField();
  }

  close(): void {
    if (this.open) {
      this.open = false;
      this.restartCount();
    }
    this.host.changed();
    this.host.focusList();
  }

  /** What is searched for, as the highlighting needs it: plain text alone is the common case. */
  query(): FindQuery {
    const cached = this.cachedQuery;
    if (typeof cached === 'string' ? cached === this.text && !this.regex && !this.matchCase
      : cached.text === this.text && cached.regex === this.regex && cached.matchCase === this.matchCase) return cached;
    this.cachedQuery =
      this.regex || this.matchCase ? { text: this.text, regex: this.regex, matchCase: this.matchCase } : this.text;
    return this.cachedQuery;
  }

  toggleRegex(): void {
    this.regex = !this.regex;
    this.setText(this.text);
  }

  toggleMatchCase(): void {
    this.matchCase = !this.matchCase;
    this.setText(this.text);
  }

  /** Plain text, letter case ignored: what a quick filter looks for. */
  setPlainText(text: string): void {
    this.regex = false;
    this.matchCase = false;
    this.setText(text);
  }

  private startFind(from: number, backward: boolean): Promise<number> {
    const { bridge, handle } = this.host;
    if (!this.regex && !this.matchCase) return bridge.findLog(handle, this.text, from, backward);
    return bridge.findLogPattern(handle, this.text, this.regex, this.matchCase, from, backward);
  }

  private startCount(): Promise<number> {
    const { bridge, handle } = this.host;
    if (!this.regex && !this.matchCase) return bridge.countLogMatches(handle, this.text);
    return bridge.countLogPattern(handle, this.text, this.regex, this.matchCase);
  }

  setText(text: string): void {
    this.generation++;
    this.host.bridge.cancelLogSearch(this.host.handle, 0).catch(ignore);
    this.host.clearEditorSearchSelection();
    this.text = text;
    this.patternError = '';
    this.match = null;
    this.count = null;
    this.countFor = null;
    this.map = null;
    this.status = '';
    this.restartCount();
    this.host.changed();
  }

  /** Drops whatever search runs (the log's content moved under it). */
  newGeneration(): void {
    this.generation++;
  }

  isCurrent(generation: number): boolean {
    return !this.disposed && generation === this.generation;
  }

  /** The log was rewritten: its offsets mean something else now. */
  revisionChanged(status: string): void {
    this.setMatch(null);
    if (status !== '') this.status = status;
    this.restartCount();
    this.host.changed();
  }

  /** A newer description of the log arrived. */
  infoChanged(previous: LogInfo, next: LogInfo): void {
    if (next.revision !== previous.revision) return;
    // A finished count of a log that has grown since is counted again.
    if (this.open && this.text !== '' && this.count?.done && !this.count.error && next.size !== this.countStartSize) {
      this.restartCount();
    }
  }

  setMatch(offset: number | null): void {
    if (offset === this.match) return;
    this.match = offset;
    const job = this.countJob;
    if (job !== 0) {
      this.host.bridge
        .pollLogCount(this.host.handle, job, offset ?? -1)
        .then((result) => {
          if (job !== this.countJob || offset !== this.match || this.disposed) return;
          this.count = result;
          this.countFor = offset;
          this.host.changed();
        })
        .catch(ignore);
    }
    this.host.changed();
  }

  /** Steps to the next (or previous) match; `from` starts the search there instead of at the current match. */
  async search(backward: boolean, from?: number): Promise<void> {
    if (this.disposed) return;
    const host = this.host;
    if (this.text === '') {
      this.show();
      return;
    }
    const generation = ++this.generation;
    const query = this.query();
    const size = host.info().size;
    let start: number;
    if (from !== undefined) start = Math.min(Math.max(0, from), size);
    else start = this.match !== null ? (backward ? this.match : this.match + 1) : host.topLineOffset();
    this.status = '';
    host.changed();
    const wrap = backward ? size : 0;
    const passes = start === wrap ? [start] : [start, wrap];
    try {
      for (const from of passes) {
        const job = await this.startFind(from, backward);
        if (!this.isCurrent(generation)) {
          host.bridge.cancelLogSearch(host.handle, job).catch(ignore);
          return;
        }
        let result = await host.bridge.pollLogSearch(host.handle, job);
        while (!result.done) {
          if (!this.isCurrent(generation)) return;
          await this.wait(searchPollMs);
          if (!this.isCurrent(generation)) return;
          result = await host.bridge.pollLogSearch(host.handle, job);
        }
        if (!this.isCurrent(generation)) return;
        if (result.error) throw new Error(result.error);
        if (result.offset >= 0) {
          this.setMatch(result.offset);
          host.revealInList(result.offset, query, generation);
          if (this.isCurrent(generation)) await host.seekEditor(result.offset, query);
          return;
        }
      }
      this.status = 'No match';
      host.changed();
    } catch (error) {
      if (!this.isCurrent(generation)) return;
      // A pattern the host cannot compile is the field's business, not the status line's.
      if (this.regex) {
        this.patternError = errorMessage(error);
        host.changed();
      } else host.onError(errorMessage(error));
    }
  }

  /** Starts the count over (or stops it, while the bar is closed or empty). */
  restartCount(): void {
    const epoch = ++this.countEpoch;
    if (this.countTimer !== null) {
      this.host.clearTimer(this.countTimer);
      this.countTimer = null;
    }
    if (this.countJob !== 0) {
      this.host.bridge.cancelLogCount(this.host.handle, this.countJob).catch(ignore);
      this.countJob = 0;
    }
    this.countStartSize = this.host.info().size;
    this.count = null;
    this.countFor = null;
    this.map = null;
    if (this.disposed || !this.open || this.text === '') return;
    this.countTimer = this.host.setTimer(() => {
      this.countTimer = null;
      void this.runCount(epoch);
    }, countDelayMs);
  }

  private async runCount(epoch: number): Promise<void> {
    const host = this.host;
    try {
      const job = await this.startCount();
      if (epoch !== this.countEpoch) {
        host.bridge.cancelLogCount(host.handle, job).catch(ignore);
        return;
      }
      this.countJob = job;
      for (;;) {
        const noted = this.match;
        const result = await host.bridge.pollLogCount(host.handle, job, noted ?? -1);
        if (epoch !== this.countEpoch) return;
        // A result for a match that is no longer current still brings the total.
        this.count = result;
        this.countFor = noted;
        if (!result.error) {
          // The map is a picture of the count, not a part of it: without one the bar just shows none.
          const map = await host.bridge.logCountMap(host.handle, job, mapBuckets).catch(() => null);
          if (epoch !== this.countEpoch) return;
          this.map = map;
        }
        host.changed();
        if (result.error) return;
        if (result.done) {
          if (this.open && this.text !== '' && host.info().size !== this.countStartSize) this.restartCount();
          return;
        }
        await this.wait(countPollMs);
        if (epoch !== this.countEpoch) return;
      }
    } catch (error) {
      if (epoch !== this.countEpoch) return;
      this.count = { done: true, total: 0, ordinal: 0, error: errorMessage(error) };
      if (this.regex) this.patternError = errorMessage(error);
      this.countFor = null;
      host.changed();
    }
  }

  /** Makes a disposed model usable again (a remounted view). */
  resume(): void {
    this.disposed = false;
  }

  dispose(): void {
    this.disposed = true;
    this.generation++;
    this.countEpoch++;
    if (this.countTimer !== null) this.host.clearTimer(this.countTimer);
    if (this.countJob !== 0) this.host.bridge.cancelLogCount(this.host.handle, this.countJob).catch(ignore);
    this.countJob = 0;
  }
}
