// The pane of matching lines in its "Marks only" state: the marked lines of
// the log, one row a mark. Every mark's offset is in the page already (the
// host keeps at most 10,000); only the texts of the rows in view are read,
// one line read from each mark that an earlier read did not already bring.
// It knows nothing of React or the DOM, so that its rules can be tested
// against a scripted host.
import type { LogChunk, LogLine, LogMarks } from '../bridge/records';
import { errorMessage } from '../bridge/hostBridge';
import { lowerBound } from './marks';

/** Rows are read in pages of this many, only for pages the view reaches. */
export const markPageRows = 25;
/** Texts kept for rows this far beyond each side of the view; further ones are dropped. */
export const keptMarkRows = 200;

export interface MarkedLinesBridge {
  readLog(handle: number, offset: number, align: boolean): Promise<LogChunk>;
}

export interface MarkedLinesHost {
  readonly bridge: MarkedLinesBridge;
  readonly handle: number;
  changed(): void;
  onError(message: string): void;
}

export class MarkedLinesModel {
  /** The rows: one a mark. */
  total = 0;
  /** The last mark at or before the editor's position; -1 when none. */
  currentIndex = -1;
  /** The row the list's keys act on; -1 when none. */
  selected = -1;
  /** Rises when the list should bring `selected` into view. */
  revealSerial = 0;
  /** Rises whenever the list starts showing the marks: it goes back to its top. */
  runSerial = 0;

  private offsets: readonly number[] = [];
  private revision = -1;
  private active = false;
  /** Lines read at `revision`, by the mark they hold. */
  private lines = new Map<number, LogLine>();
  /** Marks whose line could not be read at `revision`: not asked for again. */
  private failed = new Set<number>();
  private reading = false;
  /** A read found the log at another revision than the marks: nothing is read until marks for it come. */
  private outdated = false;
  /** Rises when rows read so far stop counting: a new revision, or the list closed. */
  private epoch = 0;
  private viewFirst = 0;
  private viewLast = 0;
  private position: number | null = null;
  private followsCurrent = true;

  constructor(private readonly host: MarkedLinesHost) {}

  /** The host's marks, after a load or a toggle. Rows read at the same revision stay. */
  setMarks(marks: LogMarks): void {
    if (marks.revision !== this.revision) this.forget();
    const selectedOffset = this.selected >= 0 ? this.offsets[this.selected] : undefined;
    this.offsets = marks.offsets;
    this.revision = marks.revision;
    this.total = marks.offsets.length;
    if (selectedOffset !== undefined) {
      // The selection stays on its mark, or the next one when the mark went.
      this.selected = this.total === 0 ? -1 : Math.min(this.total - 1, lowerBound(this.offsets, selectedOffset));
    }
    this.currentIndex = -1;
    this.updateCurrent();
    this.ensureRows();
    this.host.changed();
  }

  /** The list shows the marks (true) or not: only a shown list reads texts. */
  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.forget();
    if (!active) return;
    this.runSerial++;
    this.selected = -1;
    this.currentIndex = -1;
    this.followsCurrent = true;
    this.updateCurrent();
    this.host.changed();
  }

  /** The editor's position moved. */
  setPosition(offset: number): void {
    if (offset === this.position) return;
    this.position = offset;
    this.updateCurrent();
  }

  /** The rows the list shows, [first, last). */
  setView(first: number, last: number): void {
    this.viewFirst = Math.max(0, first);
    this.viewLast = Math.max(this.viewFirst, last);
    this.trim();
    this.ensureRows();
  }

  /** The row's line; undefined until it is read. */
  row(index: number): LogLine | undefined {
    const offset = this.offsets[index];
    return offset === undefined ? undefined : this.lines.get(offset);
  }

  /** The mark of a row. */
  offsetAt(index: number): number | undefined {
    return this.offsets[index];
  }

  /** Lines held by the page. */
  cachedRows(): number {
    return this.lines.size;
  }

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

  dispose(): void {
    this.setActive(false);
  }

  private forget(): void {
    this.epoch++;
    this.lines.clear();
    this.failed.clear();
    this.reading = false;
    this.outdated = false;
  }

  private updateCurrent(): void {
    if (this.position === null) return;
    const index = lowerBound(this.offsets, this.position + 1) - 1;
    if (index === this.currentIndex) return;
    this.currentIndex = index;
    if (this.active && this.followsCurrent && index >= 0) {
      this.selected = index;
      this.revealSerial++;
    }
    this.host.changed();
  }

  /** The marks of the pages the view reaches whose lines are not held yet. */
  private missing(): number[] {
    const from = Math.floor(this.viewFirst / markPageRows) * markPageRows;
    const to = Math.min(this.total, Math.ceil(this.viewLast / markPageRows) * markPageRows);
    const wanted: number[] = [];
    for (let i = from; i < to; i++) {
      const offset = this.offsets[i];
      if (!this.lines.has(offset) && !this.failed.has(offset)) wanted.push(offset);
    }
    return wanted;
  }

  private ensureRows(): void {
    if (!this.active || this.reading || this.outdated || this.viewLast <= this.viewFirst) return;
    const wanted = this.missing();
    if (wanted.length === 0) return;
    this.reading = true;
    const epoch = this.epoch;
    void this.read(wanted, epoch).finally(() => {
      if (epoch !== this.epoch) return;
      this.reading = false;
      this.host.changed();
      // The view may have moved on while these were read.
      this.ensureRows();
    });
  }

  /**
   * One read after another: marks close together share a read, since each
   * brings the lines that follow its mark too.
   */
  private async read(wanted: readonly number[], epoch: number): Promise<void> {
    const { bridge, handle } = this.host;
    let reported = false;
    for (const offset of wanted) {
      if (epoch !== this.epoch) return;
      if (this.lines.has(offset)) continue;
      let chunk: LogChunk;
      try {
        chunk = await bridge.readLog(handle, offset, true);
      } catch (error) {
        if (epoch !== this.epoch) return;
        this.failed.add(offset);
        // One message a pass: the rows that failed stay blank.
        if (!reported) this.host.onError(errorMessage(error));
        reported = true;
        continue;
      }
      if (epoch !== this.epoch) return;
      // The log changed since these marks: new ones for its text are on their way.
      if (chunk.revision !== this.revision) {
        this.outdated = true;
        return;
      }
      this.take(chunk, offset);
      // A read that did not bring the mark's line would only be repeated.
      if (!this.lines.has(offset)) this.failed.add(offset);
    }
  }

  private take(chunk: LogChunk, offset: number): void {
    const lines = chunk.lines;
    if (lines.length === 0) {
      // A mark at the end of a log that ends with a line break: its line is empty.
      this.lines.set(offset, { offset, next: offset, text: '', truncated: false });
      return;
    }
    let i = lowerBound(this.offsets, Math.min(offset, lines[0].offset));
    for (const line of lines) {
      for (; i < this.offsets.length && this.offsets[i] < line.next; i++) {
        if (this.offsets[i] >= line.offset || this.offsets[i] === offset) this.lines.set(this.offsets[i], line);
      }
    }
    // The log's last line holds a mark at the log's end too.
    const last = lines[lines.length - 1];
    if (last.next >= chunk.size && this.offsets[i] === chunk.size) this.lines.set(chunk.size, last);
  }

  /** Drops the lines of rows far from the view. */
  private trim(): void {
    const from = this.viewFirst - keptMarkRows;
    const to = this.viewLast + keptMarkRows;
    for (const offset of this.lines.keys()) {
      const index = lowerBound(this.offsets, offset);
      if (index < from || index >= to) this.lines.delete(offset);
    }
  }
}
