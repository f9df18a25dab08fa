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

  constructor(count: number) {
    this.append(count);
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
    return { handle: 7, path: '/x.log', name: 'x.log', size: this.size, modifiedNs: 1, revision: this.revision, dirty: false };
  }

  private line(i: number, offsets: number[]): LogLine {
    return { offset: offsets[i], next: offsets[i + 1], text: this.lines[i], truncated: false };
  }

  private chunk(lines: LogLine[], next: number): LogChunk {
    return { lines, next, size: this.size, revision: this.revision };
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
      this.check();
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
      this.check();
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
    changed: () => undefined,
    now: () => now,
  };
  model = new NavigationModel(host);
  return {
    model,
    view,
    revisions,
    errors,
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
