import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LogCountResult, LogInfo } from '../bridge/records';
import { countLabel, FindModel, type FindHost } from './findModel';

const info = (size: number, revision = 1): LogInfo => ({
  handle: 3,
  path: '/a.log',
  name: 'a.log',
  size,
  modifiedNs: 1,
  revision,
  dirty: false,
  binary: false,
  change: '',
  changeRevision: 0,
  encoding: 'utf-8',
});

/**
 * A host whose searches find the first occurrence of `matches` after (or,
 * backward, before) the start offset, after `searchPolls` polls, and whose
 * counts finish after `countPolls` polls.
 */
function setUp(options: { matches: number[]; size?: number; searchPolls?: number; countPolls?: number }) {
  let current = info(options.size ?? 1000);
  const calls: string[] = [];
  const jobs = new Map<number, { from: number; backward: boolean; polls: number }>();
  let nextJob = 1;
  const reveals: number[] = [];
  const seeks: number[] = [];
  const errors: string[] = [];
  const matches = () => options.matches;
  const bridge = {
    findLog: vi.fn(async (_h: number, query: string, from: number, backward: boolean) => {
      calls.push(`find ${query} ${from}${backward ? ' back' : ''}`);
      const job = nextJob++;
      jobs.set(job, { from, backward, polls: 0 });
      return job;
    }),
    pollLogSearch: vi.fn(async (_h: number, job: number) => {
      const state = jobs.get(job)!;
      state.polls++;
      if (state.polls <= (options.searchPolls ?? 0)) return { done: false, offset: -1 };
      const found = state.backward
        ? [...matches()].reverse().find((m) => m < state.from)
        : matches().find((m) => m >= state.from);
      return { done: true, offset: found ?? -1 };
    }),
    cancelLogSearch: vi.fn(async (_h: number, job = 0) => {
      calls.push(`cancel search ${job}`);
      return null;
    }),
    findLogPattern: vi.fn(
      async (_h: number, query: string, regex: boolean, matchCase: boolean, from: number, backward: boolean) => {
        if (query === '(') throw 'missing ): (';
        calls.push(`pattern ${query} ${regex ? 'regex' : 'plain'} ${matchCase ? 'case' : 'any'} ${from}${backward ? ' back' : ''}`);
        const job = nextJob++;
        jobs.set(job, { from, backward, polls: 0 });
        return job;
      },
    ),
    countLogPattern: vi.fn(async (_h: number, query: string, regex: boolean, matchCase: boolean) => {
      if (query === '(') throw 'missing ): (';
      calls.push(`count pattern ${query} ${regex ? 'regex' : 'plain'} ${matchCase ? 'case' : 'any'}`);
      const job = nextJob++;
      jobs.set(job, { from: 0, backward: false, polls: 0 });
      return job;
    }),
    countLogMatches: vi.fn(async (_h: number, query: string) => {
      calls.push(`count ${query}`);
      const job = nextJob++;
      jobs.set(job, { from: 0, backward: false, polls: 0 });
      return job;
    }),
    pollLogCount: vi.fn(async (_h: number, job: number, offset = -1): Promise<LogCountResult> => {
      const state = jobs.get(job)!;
      state.polls++;
      const done = state.polls > (options.countPolls ?? 0);
      const ordinal = offset >= 0 ? matches().filter((m) => m <= offset).length : 0;
      return { done, total: done ? matches().length : 1, ordinal: done ? ordinal : 0 };
    }),
    cancelLogCount: vi.fn(async (_h: number, job = 0) => {
      calls.push(`cancel count ${job}`);
      return null;
    }),
    // The matches so far in 4 equal stretches, as the host maps a count.
    logCountMap: vi.fn(async (_h: number, job: number, buckets: number) => {
      const size = current.size;
      const counted = jobs.get(job)!.polls > (options.countPolls ?? 0) ? size : 0;
      const out = new Array<number>(buckets).fill(0);
      for (const m of matches()) if (m < counted) out[Math.floor((m * buckets) / size)]++;
      return { size, covered: counted, buckets: out };
    }),
  };
  const host: FindHost = {
    bridge,
    handle: 3,
    info: () => current,
    topLineOffset: () => 0,
    revealInList: (offset) => reveals.push(offset),
    seekEditor: async (offset) => {
      seeks.push(offset);
    },
    clearEditorSearchSelection: () => undefined,
    onError: (message) => errors.push(message),
    focusField: () => undefined,
    focusList: () => undefined,
    changed: () => undefined,
    setTimer: (fn, ms) => window.setTimeout(fn, ms) as unknown as number,
    clearTimer: (id) => window.clearTimeout(id),
  };
  const model = new FindModel(host);
  return { model, calls, reveals, seeks, errors, bridge, setInfo: (next: LogInfo) => (current = next) };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('window', globalThis);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('searching with options', () => {
  it('a regular expression or kept letter case goes to the pattern search and count; a toggle starts over', async () => {
    const t = setUp({ matches: [100, 500] });
    t.model.show();
    t.model.setText('err(or)?');
    t.model.toggleRegex();
    await t.model.search(false);
    expect(t.calls.filter((c) => c.startsWith('pattern'))).toEqual(['pattern err(or)? regex any 0']);
    expect(t.model.match).toBe(100);
    expect(t.model.query()).toEqual({ text: 'err(or)?', regex: true, matchCase: false });
    expect(t.model.query()).toBe(t.model.query());

    t.model.toggleMatchCase();
    expect(t.model.match).toBeNull();
    await vi.advanceTimersByTimeAsync(300);
    expect(t.calls).toContain('count pattern err(or)? regex case');
    t.model.toggleRegex();
    t.model.toggleMatchCase();
    expect(t.model.query()).toBe('err(or)?');
  });

  it('a pattern the host refuses shows its message under the field, not in the status line', async () => {
    const t = setUp({ matches: [] });
    t.model.setText('(');
    t.model.toggleRegex();
    await t.model.search(false);
    expect(t.model.patternError).toBe('missing ): (');
    expect(t.errors).toEqual([]);
    t.model.setText('(a)');
    expect(t.model.patternError).toBe('');
  });
});

describe('searching', () => {
  it('wraps forward from the last match to the first, and backward from the first to the last', async () => {
    const t = setUp({ matches: [100, 500, 900] });
    t.model.setText('error');
    t.model.match = 900;
    await t.model.search(false);
    expect(t.calls.filter((c) => c.startsWith('find'))).toEqual(['find error 901', 'find error 0']);
    expect(t.model.match).toBe(100);
    expect(t.reveals).toEqual([100]);
    expect(t.seeks).toEqual([100]);

    await t.model.search(true);
    expect(t.calls.filter((c) => c.startsWith('find')).slice(2)).toEqual(['find error 100 back', 'find error 1000 back']);
    expect(t.model.match).toBe(900);
  });

  it('says "No match" after both passes found nothing', async () => {
    const t = setUp({ matches: [] });
    t.model.setText('absent');
    await t.model.search(false);
    expect(t.calls.filter((c) => c.startsWith('find'))).toEqual(['find absent 0']);
    expect(t.model.status).toBe('No match');
    expect(t.model.label()).toBe('No match');
  });

  it('typing while a search runs stops it, and its result never moves the view', async () => {
    const t = setUp({ matches: [400], searchPolls: 3 });
    t.model.setText('a');
    const running = t.model.search(false);
    await vi.advanceTimersByTimeAsync(80);
    t.model.setText('ab');
    await vi.advanceTimersByTimeAsync(1000);
    await running;
    expect(t.model.match).toBeNull();
    expect(t.reveals).toEqual([]);
    expect(t.calls).toContain('cancel search 0');
  });

  it('with an empty field, searching opens the bar instead', async () => {
    const t = setUp({ matches: [1] });
    await t.model.search(false);
    expect(t.model.open).toBe(true);
    expect(t.bridge.findLog).not.toHaveBeenCalled();
  });

  it('reports a failed search in the status line', async () => {
    const t = setUp({ matches: [1] });
    t.bridge.findLog.mockRejectedValueOnce('find text is longer than 4096 bytes');
    t.model.setText('x');
    await t.model.search(false);
    expect(t.errors).toEqual(['find text is longer than 4096 bytes']);
  });
});

describe('counting', () => {
  it('counts 250 ms after the text settles and ranks each match found', async () => {
    const t = setUp({ matches: [10, 20, 30, 40], countPolls: 2 });
    t.model.show();
    t.model.setText('e');
    t.model.setText('er');
    await vi.advanceTimersByTimeAsync(249);
    expect(t.bridge.countLogMatches).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.bridge.countLogMatches).toHaveBeenCalledTimes(1);
    expect(t.model.label()).toBe('0 / …');
    await vi.advanceTimersByTimeAsync(300);
    expect(t.model.label()).toBe('0 / 4');

    t.model.match = 20;
    await t.model.search(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.match).toBe(30);
    expect(t.model.label()).toBe('3 / 4');
  });

  it('counts again once a finished count is outgrown by the log', async () => {
    const t = setUp({ matches: [10], countPolls: 0 });
    t.model.show();
    t.model.setText('x');
    await vi.advanceTimersByTimeAsync(300);
    expect(t.bridge.countLogMatches).toHaveBeenCalledTimes(1);
    const before = info(1000);
    const grown = info(1500);
    t.setInfo(grown);
    t.model.infoChanged(before, grown);
    await vi.advanceTimersByTimeAsync(300);
    expect(t.bridge.countLogMatches).toHaveBeenCalledTimes(2);
  });

  it('stops and cancels the count when the bar closes', async () => {
    const t = setUp({ matches: [10], countPolls: 100 });
    t.model.show();
    t.model.setText('x');
    await vi.advanceTimersByTimeAsync(400);
    t.model.close();
    expect(t.calls.some((c) => c.startsWith('cancel count '))).toBe(true);
    const polls = t.bridge.pollLogCount.mock.calls.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.bridge.pollLogCount.mock.calls.length).toBe(polls);
  });

  it('shows a failed count as "Error" with the message', async () => {
    const t = setUp({ matches: [] });
    t.bridge.countLogMatches.mockRejectedValueOnce('log handle is closed');
    t.model.show();
    t.model.setText('x');
    await vi.advanceTimersByTimeAsync(300);
    expect(t.model.label()).toBe('Error');
    expect(t.model.count?.error).toBe('log handle is closed');
  });
});

describe('match map', () => {
  it('follows the count, is dropped with it, and a search can start where the map points', async () => {
    const t = setUp({ matches: [100, 120, 900], countPolls: 1 });
    t.model.show();
    t.model.setText('x');
    await vi.advanceTimersByTimeAsync(300);
    expect(t.model.map?.covered).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(t.model.count?.done).toBe(true);
    const buckets = t.model.map!.buckets;
    expect(buckets[Math.floor((900 * buckets.length) / 1000)]).toBe(1);
    expect(buckets[Math.floor((800 * buckets.length) / 1000)]).toBe(0);
    expect(buckets.reduce((a, b) => a + b, 0)).toBe(3);

    // A click near the last stretch: the next match from there, whatever the current one.
    await t.model.search(false);
    expect(t.model.match).toBe(100);
    await t.model.search(false, 850);
    expect(t.model.match).toBe(900);

    t.model.setText('y');
    expect(t.model.map).toBeNull();
  });

  it('a count whose map fails still counts', async () => {
    const t = setUp({ matches: [5] });
    t.bridge.logCountMap.mockRejectedValue('no map');
    t.model.show();
    t.model.setText('x');
    await vi.advanceTimersByTimeAsync(300);
    expect(t.model.count?.total).toBe(1);
    expect(t.model.map).toBeNull();
  });
});

describe('count cell', () => {
  const done = (total: number, ordinal: number): LogCountResult => ({ done: true, total, ordinal });
  it.each([
    ['no match yet, count running', { status: '', match: null, count: null, countFor: null }, '0 / …'],
    ['match, ordinal not known yet', { status: '', match: 50, count: { done: false, total: 9, ordinal: 0 }, countFor: 50 }, '… / …'],
    ['ordinal of another match', { status: '', match: 50, count: done(17, 2), countFor: 40 }, '… / 17'],
    ['ordinal and total', { status: '', match: 50, count: done(17, 3), countFor: 50 }, '3 / 17'],
    ['status wins over the count', { status: 'Log changed', match: null, count: done(17, 0), countFor: null }, 'Log changed'],
    ['error wins over everything', { status: 'No match', match: null, count: { ...done(0, 0), error: 'boom' }, countFor: null }, 'Error'],
  ])('%s', (_name, state, expected) => {
    expect(countLabel(state)).toBe(expected);
  });
});
