import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HighlighterRule } from '../bridge/records';
import { HighlighterStore, saveDelayMs } from './highlighterStore';

const red: HighlighterRule = { pattern: 'ERROR', regex: false, matchCase: false, color: 'red', enabled: true };
const blue: HighlighterRule = { pattern: 'WARN', regex: false, matchCase: false, color: 'blue', enabled: true };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function makeStore(load: () => Promise<unknown> = () => Promise.resolve([red])) {
  const saved: HighlighterRule[][] = [];
  const deps = {
    load: vi.fn(load),
    save: vi.fn((rules: HighlighterRule[]) => {
      saved.push(rules);
      return Promise.resolve(null);
    }),
    setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms) as unknown as number,
    clearTimer: (id: number) => clearTimeout(id),
  };
  return { store: new HighlighterStore(deps), deps, saved };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('HighlighterStore', () => {
  it('asks the host once, whoever listens, and tells every listener', async () => {
    const { store, deps } = makeStore(() => Promise.resolve([red, { pattern: 'x', color: 'pink' }]));
    const first = vi.fn();
    const second = vi.fn();
    store.subscribe(first);
    store.subscribe(second);
    await store.load();
    expect(deps.load).toHaveBeenCalledTimes(1);
    expect(first).toHaveBeenCalled();
    expect(second).toHaveBeenCalled();
    expect(store.snapshot().loaded).toBe(true);
    expect(store.snapshot().highlighters.rules).toEqual([red]);
  });

  it('has no rules when the host cannot answer', async () => {
    const { store } = makeStore(() => Promise.reject('GetHighlighters is not available'));
    await store.load();
    expect(store.snapshot()).toMatchObject({ loaded: true, saveError: '' });
    expect(store.snapshot().highlighters.rules).toEqual([]);
  });

  it('applies each change at once and saves the last one after a quiet moment', async () => {
    const { store, saved } = makeStore();
    await store.load();
    const listener = vi.fn();
    store.subscribe(listener);
    store.setRules([{ ...red, pattern: 'E' }]);
    await vi.advanceTimersByTimeAsync(saveDelayMs - 50);
    store.setRules([{ ...red, pattern: 'ER' }, blue]);
    expect(store.snapshot().highlighters.rules).toEqual([{ ...red, pattern: 'ER' }, blue]);
    expect(listener).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(saveDelayMs - 50);
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(saved).toEqual([[{ ...red, pattern: 'ER' }, blue]]);
  });

  it('saves at once when flushed, and only once', async () => {
    const { store, saved } = makeStore();
    await store.load();
    store.setRules([blue]);
    await store.flush();
    expect(saved).toEqual([[blue]]);
    await vi.advanceTimersByTimeAsync(saveDelayMs * 2);
    await store.flush();
    expect(saved).toHaveLength(1);
  });

  it('sends a save only after the one before it is done', async () => {
    const { store, deps } = makeStore();
    await store.load();
    const slow = deferred<null>();
    deps.save.mockImplementationOnce(() => slow.promise);
    store.setRules([red]);
    void store.flush();
    store.setRules([blue]);
    const second = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.save.mock.calls).toEqual([[[red]]]);
    slow.resolve(null);
    await second;
    expect(deps.save.mock.calls).toEqual([[[red]], [[blue]]]);
  });

  it('says why a save failed until one succeeds', async () => {
    const { store, deps } = makeStore();
    await store.load();
    deps.save.mockImplementationOnce(() => Promise.reject('rename /c/highlighters.json: No space left on device'));
    store.setRules([red]);
    await store.flush();
    expect(store.snapshot().saveError).toBe(
      'Could not save the highlighters: rename /c/highlighters.json: No space left on device',
    );
    store.setRules([blue]);
    await store.flush();
    expect(store.snapshot().saveError).toBe('');
  });

  it('keeps a change made before the host answered', async () => {
    const answer = deferred<unknown>();
    const { store } = makeStore(() => answer.promise);
    const loading = store.load();
    store.setRules([blue]);
    answer.resolve([red]);
    await loading;
    expect(store.snapshot().highlighters.rules).toEqual([blue]);
  });
});
