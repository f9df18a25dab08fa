import { describe, expect, it, vi } from 'vitest';
import type { LogChunk, LogInfo, LogLine } from '../bridge/records';
import { NavigationModel, type ListView, type NavigationHost } from './navigationModel';
import { wrapLogLines } from './wrapLogLines';

const rowHeight = 22;

/** A log of numbered lines "line N" held by a scripted host; it can grow and be rewritten. */
class FakeLog {
  lines: string[] = [];
  revision = 1;
  readonly calls: string[] = [];
  failNext: string | null = null;
  /** Lines another program writes while each call is on its way: the host always knows more than the viewer. */
  private growPerCall = 0;
  private growingCalls = 0;
  /** While set, reads wait for it: a host slower than the viewer's next step. */
  gate: Promise<void> | null = null;

  constructor(count: number) {
    this.append(count);
  }

  /** The next `calls` calls each find `lines` more lines than there were when they were made. */
  keepWriting(lines: number, calls = 20): void {
    this.growPerCall = lines;
    this.growingCalls = calls;
  }

  private grow(): void {
    if (this.growingCalls <= 0) return;
    this.growingCalls--;
    this.append(this.growPerCall);
  }

  append(count: number): void {
    const start = this.lines.length;
    for (let i = 0; i < count; i++) this.lines.push(`line ${start + i}`);
  }

  private offsets(): number[] {
    const result: number[] = [];
    let at = 0;
    for (const line of this.lines) {
      result.push(at);
      at += line.length + 1;
    }
    result.push(at);
    return result;
  }

  get size(): number {
    return this.offsets()[this.lines.length];
  }

  info(): LogInfo {
    return { handle: 7, path: '/x.log', name: 'x.log', size: this.size, modifiedNs: 1, revision: this.revision, dirty: false, binary: false, change: '', changeRevision: 0, encoding: 'utf-8' };
  }

  private line(i: number, offsets: number[]): LogLine {
    return { offset: offsets[i], next: offsets[i + 1], text: this.lines[i], truncated: false };
  }

  private chunk(lines: LogLine[], next: number): LogChunk {
    return { lines, next, size: this.size, revision: this.revision };
  }

  private async answer(): Promise<void> {
    if (this.gate) await this.gate;
    this.grow();
    this.check();
  }

  private check(): void {
    if (this.failNext !== null) {
      const message = this.failNext;
      this.failNext = null;
      throw message;
    }
  }

  readonly bridge = {
    readLog: async (_handle: number, offset: number, align: boolean): Promise<LogChunk> => {
      this.calls.push(`read ${offset}${align ? ' align' : ''}`);
      await this.answer();
      const offsets = this.offsets();
      let i = offsets.findIndex((o) => o >= offset);
      if (i < 0 || i >= this.lines.length) return this.chunk([], Math.min(offset, this.size));
      if (offsets[i] > offset && align) i--;
      const lines: LogLine[] = [];
      for (let j = i; j < this.lines.length && lines.length < 120; j++) lines.push(this.line(j, offsets));
      return this.chunk(lines, lines[lines.length - 1].next);
    },
    readLogBefore: async (_handle: number, offset: number): Promise<LogChunk> => {
      this.calls.push(`before ${offset}`);
      await this.answer();
      const offsets = this.offsets();
      const end = Math.min(offset, this.size);
      const lines: LogLine[] = [];
      for (let j = this.lines.length - 1; j >= 0 && lines.length < 120; j--) {
        if (offsets[j + 1] <= end) lines.unshift(this.line(j, offsets));
      }
      return this.chunk(lines, end);
    },
    statLog: async (): Promise<LogInfo> => {
      this.calls.push('stat');
      this.grow();
      this.check();
      return this.info();
    },
  };
}

/** A scrolled element whose content height follows the model's rows. */
class FakeView implements ListView {
  private top = 0;
  constructor(
    readonly clientHeight: number,
    private readonly content: () => number,
  ) {}
  get scrollHeight(): number {
    return Math.max(this.clientHeight, this.content());
  }
  get scrollTop(): number {
    return this.top;
  }
  set scrollTop(value: number) {
    this.top = Math.max(0, Math.min(value, this.scrollHeight - this.clientHeight));
  }
}

function setUp(log: FakeLog) {
  let info = log.info();
  let now = 0;
  const revisions: boolean[] = [];
  const errors: string[] = [];
  // Every time the list was redrawn without lines: what a user would see as a blank list.
  let blanks = 0;
  let model: NavigationModel;
  const view = new FakeView(10 * rowHeight, () => 12 + model.rows().length * rowHeight);
  const host: NavigationHost = {
    bridge: log.bridge,
    handle: 7,
    info: () => info,
    storeInfo: (next) => (info = next),
    revisionChanged: (byLoad) => revisions.push(byLoad),
    searchCurrent: () => true,
    layout: (lines) => wrapLogLines(lines, false, 80),
    rowHeight: () => rowHeight,
    view: () => view,
    onError: (message) => errors.push(message),
    changed: () => {
      if (!model.chunk || model.chunk.lines.length === 0) blanks++;
    },
    now: () => now,
  };
  model = new NavigationModel(host);
  return {
    model,
    view,
    revisions,
    errors,
    blanks: () => blanks,
    info: () => info,
    setInfo: (next: LogInfo) => (info = next),
    advance: (ms: number) => (now += ms),
    /** What the component does after each render. */
    render: () => model.applyPendingScroll(),
  };
}

const texts = (model: NavigationModel) => model.chunk?.lines.map((l) => l.text) ?? [];

describe('navigation list loading', () => {
  it('appending past 240 lines drops the oldest into a buffer of 120 and keeps the view still', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(0);
    t.render();
    await t.model.loadLines(t.model.chunk!.next, { append: true });
    t.render();
    expect(texts(t.model)).toHaveLength(240);
    t.view.scrollTop = 200 * rowHeight;
    const before = t.view.scrollTop;
    await t.model.loadLines(t.model.chunk!.next, { append: true });
    t.render();
    expect(texts(t.model)[0]).toBe('line 120');
    expect(texts(t.model).at(-1)).toBe('line 359');
    expect(t.model.dropped.map((l) => l.text)).toEqual(Array.from({ length: 120 }, (_, i) => `line ${i}`));
    // The same line stays at the top although 120 rows went away above it.
    expect(t.view.scrollTop).toBe(before - 120 * rowHeight);

    // Scrolling back up brings the dropped lines back without asking the host.
    const calls = log.calls.length;
    await t.model.loadEarlier();
    t.render();
    expect(log.calls.length).toBe(calls);
    expect(texts(t.model)[0]).toBe('line 0');
    expect(texts(t.model)).toHaveLength(240);
    expect(t.model.chunk!.next).toBe(t.model.chunk!.lines[239].next);
    expect(t.model.dropped).toEqual([]);
  });

  it('loads earlier lines from the host once the buffer is empty, keeping at most 240', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(log.info().size, { atEnd: true });
    t.render();
    expect(texts(t.model)[0]).toBe('line 880');
    expect(t.model.atEnd).toBe(true);
    await t.model.loadEarlier();
    await t.model.loadEarlier();
    expect(texts(t.model)[0]).toBe('line 640');
    expect(texts(t.model)).toHaveLength(240);
    expect(t.model.atEnd).toBe(false);
  });

  it('an older load finishing late is thrown away', async () => {
    const log = new FakeLog(500);
    const t = setUp(log);
    const slow = t.model.loadLines(0);
    const fast = t.model.loadLines(3000, { align: true });
    await Promise.all([slow, fast]);
    expect(t.model.firstOffset).toBeGreaterThan(0);
    expect(t.model.loading).toBe(false);
  });

  it('a chunk of another revision makes it ask for the log again and start over', async () => {
    const log = new FakeLog(300);
    const t = setUp(log);
    log.lines = log.lines.map((l) => l.toUpperCase());
    log.revision = 2;
    await t.model.loadLines(100, { align: true });
    await vi.waitFor(() => expect(t.model.chunk?.revision).toBe(2));
    expect(t.revisions).toEqual([true]);
    expect(t.info().revision).toBe(2);
    expect(texts(t.model)[0]).toMatch(/^LINE/);
  });

  it('a failed read clears the lines and reports the message once', async () => {
    const log = new FakeLog(300);
    const t = setUp(log);
    await t.model.loadLines(0);
    log.failNext = 'read log: Input/output error';
    await t.model.loadLines(500, { align: true });
    expect(t.model.chunk).toBeNull();
    expect(t.errors).toEqual(['read log: Input/output error']);
    expect(t.model.loading).toBe(false);
  });

  it('the wheel pages a list too short to scroll', async () => {
    const log = new FakeLog(3);
    const t = setUp(log);
    await t.model.loadLines(0);
    t.render();
    log.append(2);
    t.setInfo(log.info());
    t.advance(100);
    t.model.onWheel(100);
    expect(log.calls.at(-1)).toBe(`read ${t.model.chunk!.next}`);
  });
});

describe('watching the log', () => {
  it('follows a growing log while the list shows its end', async () => {
    const log = new FakeLog(50);
    const t = setUp(log);
    await t.model.loadLines(log.info().size, { atEnd: true });
    t.render();
    log.append(5);
    await t.model.poll();
    await vi.waitFor(() => expect(texts(t.model).at(-1)).toBe('line 54'));
    t.render();
    expect(t.info().size).toBe(log.size);
    expect(t.view.scrollTop + t.view.clientHeight).toBe(t.view.scrollHeight);
  });

  it('only takes the new size when the list looks elsewhere', async () => {
    const log = new FakeLog(300);
    const t = setUp(log);
    await t.model.loadLines(0);
    t.render();
    log.append(5);
    await t.model.poll();
    expect(t.info().size).toBe(log.size);
    expect(texts(t.model).at(-1)).toBe('line 119');
  });

  it('reloads at the top line after an outside rewrite, and ignores a stale answer', async () => {
    const log = new FakeLog(300);
    const t = setUp(log);
    await t.model.loadLines(1000, { align: true });
    t.render();
    const top = t.model.topLineOffset();
    log.revision = 3;
    log.lines = log.lines.map((l) => l.replace('line', 'LINE'));
    await t.model.poll();
    await vi.waitFor(() => expect(t.model.chunk?.revision).toBe(3));
    expect(t.revisions).toEqual([false]);
    expect(t.model.firstOffset).toBe(top);

    log.revision = 2;
    const calls = log.calls.length;
    await t.model.poll();
    expect(log.calls.length).toBe(calls + 1);
    expect(t.info().revision).toBe(3);
  });
});

describe('the first line', () => {
  it('a place inside the first line shows the whole line, not a cut-off piece', async () => {
    const log = new FakeLog(10);
    // Like the host: alignment needs a line break before the offset, and the first line has none.
    const read = log.bridge.readLog;
    log.bridge.readLog = async (handle, offset, align) => {
      const chunk = await read(handle, offset, false);
      if (align && offset > 0 && offset < 6) {
        chunk.lines[0] = { ...chunk.lines[0], offset, text: chunk.lines[0].text.slice(offset), truncated: true };
      }
      return chunk;
    };
    const t = setUp(log);
    await t.model.loadLines(3, { align: true });
    expect(texts(t.model)[0]).toBe('line 0');
    expect(t.model.firstOffset).toBe(0);
  });
});

describe('a log that grows faster than the list reads', () => {
  const settle = async (t: ReturnType<typeof setUp>) => {
    await vi.waitFor(() => expect(t.model.loading).toBe(false));
    t.render();
  };
  const atBottom = (view: ListView) => view.scrollTop + view.clientHeight === view.scrollHeight;
  const kinds = (calls: string[]) => calls.map((call) => call.split(' ')[0]);

  it.each([
    { load: 'End', reads: ['before'], run: (t: ReturnType<typeof setUp>) => t.model.loadLines(t.info().size, { atEnd: true }) },
    { load: 'a place in the middle', reads: ['read'], run: (t: ReturnType<typeof setUp>) => t.model.loadLines(5000, { align: true }) },
    { load: 'lines after the loaded ones', reads: ['read'], run: (t: ReturnType<typeof setUp>) => t.model.loadLines(t.model.chunk!.next, { append: true }) },
    { load: 'lines before the loaded ones', reads: ['before'], run: (t: ReturnType<typeof setUp>) => t.model.loadEarlier() },
  ])('$load reads once while the log grows under it, and keeps its lines', async ({ reads, run }) => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(8000, { align: true });
    await settle(t);
    log.calls.length = 0;
    log.keepWriting(50);
    await run(t);
    await settle(t);
    expect(kinds(log.calls)).toEqual(reads);
    expect(t.model.chunk!.lines.length).toBeGreaterThan(0);
    expect(t.blanks()).toBe(0);
    expect(t.errors).toEqual([]);
    // The read saw the grown log: that is news of growth, not of a rewrite.
    expect(t.info().size).toBe(log.size);
    expect(t.info().revision).toBe(1);
    expect(t.revisions).toEqual([]);
  });

  it('End shows the last lines the host had, however much it grew since the viewer looked', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    log.append(3000);
    log.keepWriting(7);
    await t.model.loadLines(t.info().size, { atEnd: true });
    await settle(t);
    expect(texts(t.model).at(-1)).toBe('line 4006');
    expect(t.model.chunk!.next).toBe(t.info().size);
    expect(atBottom(t.view)).toBe(true);
  });

  // Lines written between two looks, lines written during each call, and the reads each look may make.
  it.each([
    { name: '5 lines between looks', between: 5, during: 0, reads: ['stat', 'read'] },
    { name: '119 lines, one read', between: 119, during: 0, reads: ['stat', 'read'] },
    { name: '121 lines, one more than a read', between: 121, during: 0, reads: ['stat', 'read', 'before'] },
    { name: '5000 lines', between: 5000, during: 0, reads: ['stat', 'read', 'before'] },
    { name: '5 lines, and 40 during each call', between: 5, during: 40, reads: ['stat', 'read'] },
    { name: '100 lines, and 40 during each call', between: 100, during: 40, reads: ['stat', 'read', 'before'] },
    { name: '5000 lines, and 40 during each call', between: 5000, during: 40, reads: ['stat', 'read', 'before'] },
  ])('keeps following the end of a growing log: $name', async ({ between, during, reads }) => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(t.info().size, { atEnd: true });
    await settle(t);
    for (let look = 0; look < 5; look++) {
      log.append(between);
      const written = log.size;
      const lastShown = texts(t.model).at(-1)!;
      log.calls.length = 0;
      log.keepWriting(during);
      await t.model.poll();
      await settle(t);
      expect(kinds(log.calls)).toEqual(reads);
      const chunk = t.model.chunk!;
      expect(chunk.lines.length).toBeLessThanOrEqual(240);
      expect(chunk.lines.at(-1)!.next).toBe(t.info().size);
      expect(t.info().size).toBeGreaterThanOrEqual(written);
      expect(atBottom(t.view)).toBe(true);
      // A short growth is appended below what was shown; a long one jumps to the newest lines.
      if (reads.length === 2) expect(texts(t.model)).toContain(lastShown);
    }
    expect(t.blanks()).toBe(0);
    expect(t.revisions).toEqual([]);
  });

  it('a list that follows the end goes on following it after the log is rotated', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(t.info().size, { atEnd: true });
    await settle(t);
    log.lines = [];
    log.append(300);
    log.lines = log.lines.map((l) => `new ${l}`);
    log.revision = 2;
    await t.model.poll();
    await settle(t);
    expect(t.revisions).toEqual([false]);
    expect(texts(t.model).at(-1)).toBe('new line 299');
    expect(atBottom(t.view)).toBe(true);
    log.append(400);
    await t.model.poll();
    await settle(t);
    expect(texts(t.model).at(-1)).toBe('line 699');
    expect(t.model.chunk!.next).toBe(t.info().size);
  });

  it('a scroll event from the old rows, before the end is drawn, does not stop the following', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(0);
    await settle(t);
    await t.model.loadLines(t.info().size, { atEnd: true });
    // The old rows went away and the list jumped to its top before the new ones were drawn.
    t.view.scrollTop = 0;
    t.advance(1000);
    log.calls.length = 0;
    t.model.onScroll();
    expect(log.calls).toEqual([]);
    expect(t.model.atEnd).toBe(true);
    t.render();
    expect(atBottom(t.view)).toBe(true);
    log.append(500);
    await t.model.poll();
    await settle(t);
    expect(texts(t.model).at(-1)).toBe('line 1499');
  });

  it('a list scrolled up from the end stays where the user put it', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(t.info().size, { atEnd: true });
    await settle(t);
    t.view.scrollTop -= 5 * rowHeight;
    t.model.onScroll();
    const shown = texts(t.model);
    log.append(500);
    log.calls.length = 0;
    await t.model.poll();
    await settle(t);
    expect(log.calls).toEqual(['stat']);
    expect(texts(t.model)).toEqual(shown);
    expect(t.info().size).toBe(log.size);
  });

  it('a look at the log while the user moves the list does not take the list back to the end', async () => {
    const log = new FakeLog(1000);
    const t = setUp(log);
    await t.model.loadLines(t.info().size, { atEnd: true });
    await settle(t);
    let release = () => undefined as void;
    log.gate = new Promise((resolve) => (release = resolve));
    const seek = t.model.loadLines(3000, { align: true });
    log.append(500);
    await t.model.poll();
    log.gate = null;
    release();
    await seek;
    await settle(t);
    expect(t.model.firstOffset).toBeLessThanOrEqual(3000);
    expect(t.model.chunk!.lines[0].next).toBeGreaterThan(3000);
    expect(t.model.atEnd).toBe(false);
  });
});
