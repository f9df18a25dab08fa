import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LogFilterStatus, LogLine } from '../bridge/records';
import {
  contentHeight,
  filterDelayMs,
  filterHeader,
  filterPollMs,
  FilterModel,
  keptRows,
  maxScrollHeight,
  maxTopIndex,
  pageRows,
  prefetchRows,
  scrollTopFor,
  topIndexAt,
  type FilterHost,
  type FilterPattern,
} from './filterModel';

const idleMs = 1800;
/** Every line of the fake log is 100 bytes; matching line i starts at byte 1000 × i. */
const lineBytes = 100;
const gap = 1000;

const plain = (text: string): FilterPattern => ({ text, regex: false, matchCase: false });

/**
 * A host with one filter whose progress the test sets: `found` matching
 * lines so far, `done`, the `generation`. Lines are made on demand, so a
 * filter can have millions. `hold` keeps the next call of a method from
 * answering until the test releases it.
 */
function setUp() {
  const calls: string[] = [];
  const state = { job: 0, found: 0, done: false, generation: 1, error: undefined as string | undefined, size: 1_000_000 };
  const holds = new Map<string, Promise<void>>();
  let nextJob = 1;
  const hold = (method: string) => {
    let release!: () => void;
    holds.set(method, new Promise<void>((resolve) => (release = resolve)));
    return release;
  };
  const gate = async (method: string) => {
    const held = holds.get(method);
    holds.delete(method);
    if (held) await held;
  };
  const line = (index: number, generation: number): LogLine => ({
    offset: index * gap,
    next: index * gap + lineBytes,
    text: `g${generation} line ${index} ERROR`,
    truncated: false,
  });
  const bridge = {
    startLogFilter: vi.fn(async (_h: number, query: string, regex: boolean, matchCase: boolean) => {
      calls.push(`start ${query}${regex ? ' regex' : ''}${matchCase ? ' case' : ''}`);
      const job = nextJob++;
      await gate('start');
      if (query === '(') throw 'missing ): (';
      state.job = job;
      return job;
    }),
    pollLogFilter: vi.fn(async (_h: number, job: number): Promise<LogFilterStatus> => {
      calls.push(`poll ${job}`);
      await gate('poll');
      const scanned = state.done ? state.size : Math.min(state.size, state.found * gap);
      return { done: state.done, total: state.found, scanned, size: state.size, generation: state.generation, error: state.error };
    }),
    logFilterLines: vi.fn(async (_h: number, job: number, index: number, count: number) => {
      calls.push(`lines ${job} ${index} ${count}`);
      // Answered as the host stands when asked; a held answer arrives late.
      const generation = state.generation;
      const total = state.found;
      const lines: LogLine[] = [];
      for (let i = index; i < Math.min(total, index + count); i++) lines.push(line(i, generation));
      await gate('lines');
      return { generation, total, lines };
    }),
    logFilterIndex: vi.fn(async (_h: number, job: number, offset: number) => {
      calls.push(`index ${job} ${offset}`);
      await gate('index');
      const index = state.found === 0 ? -1 : Math.min(state.found - 1, Math.floor(offset / gap));
      return { generation: state.generation, index, offset: index < 0 ? -1 : index * gap };
    }),
    cancelLogFilter: vi.fn(async (_h: number, job = 0) => {
      calls.push(`cancel ${job}`);
      return null;
    }),
  };
  let changes = 0;
  const host: FilterHost = {
    bridge,
    handle: 3,
    idlePollMs: () => idleMs,
    changed: () => changes++,
    setTimer: (fn, ms) => window.setTimeout(fn, ms) as unknown as number,
    clearTimer: (id) => window.clearTimeout(id),
  };
  const model = new FilterModel(host);
  const take = (prefix: string) => {
    const taken = calls.filter((c) => c.startsWith(prefix));
    calls.length = 0;
    return taken;
  };
  /** Indexes of the rows asked for since the last look. */
  const rowRequests = () => take('').filter((c) => c.startsWith('lines ')).map((c) => Number(c.split(' ')[2]));
  return { model, state, calls, hold, take, rowRequests, bridge, changes: () => changes };
}

/** Shows the pane for a pattern and lets the start and the first poll answer. */
async function started(t: ReturnType<typeof setUp>, pattern = plain('ERROR')) {
  t.model.setPattern(pattern);
  t.model.show();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('window', globalThis);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('starting', () => {
  it('waits while hidden, starts at once when shown, and waits for a pause in typing after that', async () => {
    const t = setUp();
    t.model.setPattern(plain('E'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.take('start')).toEqual([]);

    t.model.show();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.take('start')).toEqual(['start E']);

    t.model.setPattern(plain('ER'));
    await vi.advanceTimersByTimeAsync(filterDelayMs - 10);
    t.model.setPattern({ text: 'ERR', regex: true, matchCase: true });
    await vi.advanceTimersByTimeAsync(filterDelayMs - 10);
    expect(t.take('start')).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(t.take('start')).toEqual(['start ERR regex case']);
    expect(t.model.query()).toEqual({ text: 'ERR', regex: true, matchCase: true });
  });

  it('Enter starts at once; typing back to the running pattern starts nothing', async () => {
    const t = setUp();
    await started(t, plain('WARN'));
    t.take('');

    t.model.setPattern(plain('WAR'));
    t.model.setPattern(plain('WARN'));
    await vi.advanceTimersByTimeAsync(filterDelayMs * 2);
    expect(t.take('start')).toEqual([]);

    t.model.setPattern(plain('WARNING'), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.take('start')).toEqual(['start WARNING']);
    // Enter again with nothing changed.
    t.model.setPattern(plain('WARNING'), true);
    await vi.advanceTimersByTimeAsync(filterDelayMs * 2);
    expect(t.take('start')).toEqual([]);
  });

  it('an empty pattern stops the filter and asks for one', async () => {
    const t = setUp();
    t.state.found = 5;
    await started(t);
    t.model.setView(0, 10);
    await vi.advanceTimersByTimeAsync(filterPollMs);
    expect(t.model.total).toBe(5);
    t.take('');

    t.model.setPattern(plain(''));
    expect(t.take('')).toEqual(['cancel 1']);
    expect(t.model.total).toBe(0);
    expect(t.model.row(0)).toBeUndefined();
    expect(filterHeader(t.model)).toBe('Type a pattern in the find bar');
    await vi.advanceTimersByTimeAsync(idleMs * 2);
    expect(t.take('')).toEqual([]);
  });
});

describe('rows', () => {
  it('fill in as the host finds them, read by pages around the view only', async () => {
    const t = setUp();
    await started(t);
    t.model.setView(0, 20);
    expect(t.model.total).toBe(0);
    expect(filterHeader(t.model)).toBe('0 matching lines so far…');

    t.state.found = 30;
    await vi.advanceTimersByTimeAsync(filterPollMs);
    expect(t.rowRequests()).toEqual([0]);
    expect(t.model.row(29)?.text).toBe('g1 line 29 ERROR');
    expect(t.model.row(30)).toBeUndefined();
    expect(filterHeader(t.model)).toBe('30 matching lines so far…');
    expect(t.model.scanning()).toBe(true);

    // The short first page is read again; the next one too, as it lies within the read-ahead; no more.
    t.state.found = 5000;
    await vi.advanceTimersByTimeAsync(filterPollMs);
    expect(t.rowRequests()).toEqual([0, 100]);
    expect(t.model.row(150)?.text).toBe('g1 line 150 ERROR');

    t.state.done = true;
    t.state.found = 5200;
    await vi.advanceTimersByTimeAsync(filterPollMs);
    expect(t.rowRequests()).toEqual([]);
    expect(filterHeader(t.model)).toBe('5,200 matching lines');
    expect(t.model.scanning()).toBe(false);
  });

  it('polls fast while the host walks, then at the idle rate, taking new lines of a grown log', async () => {
    const t = setUp();
    t.state.found = 10;
    await started(t);
    t.model.setView(0, 30);
    t.take('');
    await vi.advanceTimersByTimeAsync(filterPollMs * 3);
    expect(t.take('poll')).toHaveLength(3);

    t.state.done = true;
    await vi.advanceTimersByTimeAsync(filterPollMs);
    t.take('');
    await vi.advanceTimersByTimeAsync(idleMs - 1);
    expect(t.take('poll')).toEqual([]);

    t.state.found = 14;
    await vi.advanceTimersByTimeAsync(1);
    expect(t.take('')).toContain('lines 1 0 100');
    expect(t.model.total).toBe(14);
    expect(t.model.row(13)?.offset).toBe(13 * gap);
    expect(filterHeader(t.model)).toBe('14 matching lines');
  });

  it('a new generation drops every row held and reads them again', async () => {
    const t = setUp();
    t.state.found = 300;
    t.state.done = true;
    await started(t);
    t.model.setView(0, 20);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.row(10)?.text).toBe('g1 line 10 ERROR');
    t.take('');

    // An edit: the host starts over and has found fewer lines so far.
    t.state.generation = 2;
    t.state.found = 150;
    t.state.done = false;
    const release = t.hold('lines');
    await vi.advanceTimersByTimeAsync(idleMs);
    expect(t.model.row(10)).toBeUndefined();
    expect(t.model.total).toBe(150);
    expect(filterHeader(t.model)).toBe('150 matching lines so far…');
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.row(10)?.text).toBe('g2 line 10 ERROR');
    expect(t.model.row(120)?.text).toBe('g2 line 120 ERROR');
  });

  it('rows read before a start over are not kept when they answer after it', async () => {
    const t = setUp();
    t.state.found = 300;
    t.state.done = true;
    await started(t);
    // The first page came with the first poll; the second, of generation 1, answers after generation 2's.
    t.take('');
    const release = t.hold('lines');
    t.model.setView(0, 20);
    expect(t.rowRequests()).toEqual([100]);
    t.state.generation = 2;
    await vi.advanceTimersByTimeAsync(idleMs);
    expect(t.model.row(110)?.text).toBe('g2 line 110 ERROR');
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.row(110)?.text).toBe('g2 line 110 ERROR');
  });

  it('with millions of matches reads only around the view and holds a bounded number of rows', async () => {
    const t = setUp();
    t.state.found = 5_000_000;
    t.state.done = true;
    await started(t);
    const bound = 40 + 2 * keptRows + 2 * pageRows;
    for (const first of [0, 2_500_000, 1_234_567, 4_999_980, 10, 3_000_001]) {
      const last = Math.min(5_000_000, first + 40);
      t.model.setView(first, last);
      await vi.advanceTimersByTimeAsync(0);
      for (const index of t.rowRequests()) {
        expect(index).toBeGreaterThanOrEqual(first - prefetchRows - pageRows);
        expect(index).toBeLessThan(last + prefetchRows);
      }
      for (let i = first; i < last; i++) expect(t.model.row(i)?.offset).toBe(i * gap);
      expect(t.model.cachedRows()).toBeLessThanOrEqual(bound);
    }
    expect(filterHeader(t.model)).toBe('5,000,000 matching lines');
  });
});

describe('errors and ends', () => {
  it.each([
    ['refused at the start', (t: ReturnType<typeof setUp>) => t.model.setPattern({ text: '(', regex: true, matchCase: false }, true), 'missing ): ('],
    ['reported by a poll', (t: ReturnType<typeof setUp>) => (t.state.error = 'log closed'), 'log closed'],
  ])('a pattern %s shows the message and polling stops', async (_name, cause, message) => {
    const t = setUp();
    await started(t);
    cause(t);
    await vi.advanceTimersByTimeAsync(filterPollMs);
    expect(t.model.error).toBe(message);
    expect(filterHeader(t.model)).toBe(message);
    expect(t.model.scanning()).toBe(false);
    t.take('');
    await vi.advanceTimersByTimeAsync(idleMs * 3);
    expect(t.take('poll')).toEqual([]);
  });

  it.each([
    ['hidden', (m: FilterModel) => m.hide()],
    ['disposed', (m: FilterModel) => m.dispose()],
  ])('once %s, the job is cancelled and nothing is asked any more', async (_name, end) => {
    const t = setUp();
    t.state.found = 10;
    await started(t);
    t.model.setView(0, 20);
    t.model.setPattern(plain('WARN'));
    t.take('');
    end(t.model);
    expect(t.take('')).toEqual(['cancel 1']);
    await vi.advanceTimersByTimeAsync(idleMs * 3);
    expect(t.calls).toEqual([]);
    expect(t.model.row(0)).toBeUndefined();
  });

  it('a start still on its way when the pane is hidden is cancelled when it answers', async () => {
    const t = setUp();
    const release = t.hold('start');
    t.model.setPattern(plain('ERROR'));
    t.model.show();
    t.model.hide();
    release();
    await vi.advanceTimersByTimeAsync(idleMs);
    expect(t.take('')).toEqual(['start ERROR', 'cancel 1']);
  });

  it('a remounted view starts again where it was shown', async () => {
    const t = setUp();
    await started(t);
    t.model.dispose();
    t.take('');
    t.model.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.take('start')).toEqual(['start ERROR']);
  });

  it('answers of a superseded job are dropped and its job cancelled', async () => {
    const t = setUp();
    t.state.found = 50;
    const releaseStart = t.hold('start');
    t.model.setPattern(plain('ERROR'));
    t.model.show();
    t.model.setPattern(plain('WARN'), true);
    releaseStart();
    await vi.advanceTimersByTimeAsync(0);
    const taken = t.take('');
    expect(taken).toContain('cancel 1');
    expect(taken).not.toContain('poll 1');
    expect(taken).toContain('poll 2');

    // Rows asked for by job 2 that answer after job 3 started belong to nobody.
    t.model.setView(0, 20);
    const releaseLines = t.hold('lines');
    await vi.advanceTimersByTimeAsync(filterPollMs);
    t.state.found = 3;
    t.model.setPattern(plain('INFO'), true);
    releaseLines();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.query()).toBe('INFO');
    expect(t.model.total).toBe(3);
    expect(t.model.row(10)).toBeUndefined();
  });
});

describe('the current line', () => {
  it('is marked through the host, followed while the filter walks, and final once it is done', async () => {
    const t = setUp();
    t.state.found = 10;
    t.model.setPosition(50 * gap + 20);
    await started(t);
    expect(t.take('index')).toEqual(['index 1 50020']);
    expect(t.model.currentIndex).toBe(9);

    // More lines found: the last one at or before the line may be a later one.
    t.state.found = 60;
    await vi.advanceTimersByTimeAsync(filterPollMs);
    expect(t.take('index')).toEqual(['index 1 50020']);
    expect(t.model.currentIndex).toBe(50);

    t.state.done = true;
    await vi.advanceTimersByTimeAsync(filterPollMs);
    t.state.found = 70;
    await vi.advanceTimersByTimeAsync(idleMs);
    expect(t.take('index')).toEqual(['index 1 50020']);
    // Known once the filter is done: a grown log only adds lines after it.
    t.state.found = 80;
    await vi.advanceTimersByTimeAsync(idleMs);
    expect(t.take('index')).toEqual([]);

    t.model.setPosition(3 * gap);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.currentIndex).toBe(3);
  });

  it('takes the selection and asks to be shown until the user moves', async () => {
    const t = setUp();
    t.state.found = 100;
    t.state.done = true;
    t.model.setPosition(40 * gap);
    await started(t);
    expect(t.model.selected).toBe(40);
    expect(t.model.revealSerial).toBe(1);

    t.model.select(7);
    t.model.setPosition(60 * gap);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.currentIndex).toBe(60);
    expect(t.model.selected).toBe(7);
    expect(t.model.revealSerial).toBe(1);
  });

  it('asks one question at a time and ends with the latest position', async () => {
    const t = setUp();
    t.state.found = 100;
    t.state.done = true;
    await started(t);
    t.take('');
    const release = t.hold('index');
    t.model.setPosition(10 * gap);
    t.model.setPosition(20 * gap);
    t.model.setPosition(30 * gap);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.take('index')).toEqual(['index 1 10000', 'index 1 30000']);
    expect(t.model.currentIndex).toBe(30);
  });
});

describe('scroll mapping', () => {
  const rowHeight = 22;
  const viewport = 330;

  it('is plain pixels while the rows fit the browser and proportional past that', () => {
    expect(contentHeight(1000, rowHeight)).toBe(22_000);
    expect(topIndexAt(2200, 1000, rowHeight, viewport)).toBe(100);
    expect(scrollTopFor(100, 1000, rowHeight, viewport)).toBe(2200);

    const total = 5_000_000;
    expect(contentHeight(total, rowHeight)).toBe(maxScrollHeight);
    const end = maxTopIndex(total, rowHeight, viewport);
    expect(topIndexAt(maxScrollHeight - viewport, total, rowHeight, viewport)).toBeCloseTo(end);
    expect(topIndexAt(0, total, rowHeight, viewport)).toBe(0);
    for (const index of [0, 1, 1_234_567, 2_500_000, end]) {
      const top = scrollTopFor(index, total, rowHeight, viewport);
      expect(top).toBeLessThanOrEqual(maxScrollHeight - viewport);
      // A whole pixel of scrolling stands for less than a row: rounding never skips one.
      expect(Math.abs(topIndexAt(Math.round(top), total, rowHeight, viewport) - index)).toBeLessThan(1);
    }
  });
});
