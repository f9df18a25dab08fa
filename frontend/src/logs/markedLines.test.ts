import { describe, expect, it } from 'vitest';
import type { LogChunk, LogLine } from '../bridge/records';
import { keptMarkRows, MarkedLinesModel, markPageRows } from './markedLines';

/** Line i of the fake log starts at byte 100 × i; a read brings three lines. */
const lineBytes = 100;
const linesPerRead = 3;

function setUp(size = 10_000_000) {
  const state = { revision: 1, size, fail: new Set<number>() };
  const reads: number[] = [];
  const errors: string[] = [];
  let held: Promise<void> | null = null;
  const hold = () => {
    let release!: () => void;
    held = new Promise<void>((resolve) => (release = resolve));
    return release;
  };
  const bridge = {
    readLog: async (_handle: number, offset: number, align: boolean): Promise<LogChunk> => {
      reads.push(offset);
      // Answered as the log stands when asked; a held answer arrives late.
      const revision = state.revision;
      const gate = held;
      held = null;
      if (gate) await gate;
      if (state.fail.has(offset)) throw new Error('read failed');
      const first = align ? Math.floor(offset / lineBytes) * lineBytes : offset;
      const lines: LogLine[] = [];
      for (let at = first; at < state.size && lines.length < linesPerRead; at += lineBytes) {
        lines.push({ offset: at, next: Math.min(state.size, at + lineBytes), text: `r${revision} line ${at / lineBytes}`, truncated: false });
      }
      return { lines, next: first + lines.length * lineBytes, size: state.size, revision };
    },
  };
  let changes = 0;
  const model = new MarkedLinesModel({ bridge, handle: 1, changed: () => changes++, onError: (m) => errors.push(m) });
  const take = () => reads.splice(0);
  return { model, state, take, errors, hold, changes: () => changes };
}

/** Lets every pending read answer. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const texts = (model: MarkedLinesModel, from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => model.row(from + i)?.text);

describe('rows of marked lines', () => {
  it('reads nothing until the list shows the marks', async () => {
    const t = setUp();
    t.model.setMarks({ revision: 1, offsets: [0, 5000] });
    t.model.setView(0, 10);
    await settle();
    expect(t.take()).toEqual([]);
    expect(t.model.total).toBe(2);

    t.model.setActive(true);
    t.model.setView(0, 10);
    await settle();
    expect(t.take()).toEqual([0, 5000]);
    expect(texts(t.model, 0, 2)).toEqual(['r1 line 0', 'r1 line 50']);
  });

  it('takes the lines of nearby marks from one read, including a mark moved inside its line', async () => {
    const t = setUp();
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets: [100, 250, 399, 900] });
    t.model.setView(0, 4);
    await settle();
    // 100 brings lines 1 to 3 (bytes 100 to 400): 250 and 399 lie in them.
    expect(t.take()).toEqual([100, 900]);
    expect(texts(t.model, 0, 4)).toEqual(['r1 line 1', 'r1 line 2', 'r1 line 3', 'r1 line 9']);
  });

  it('reads the pages the view reaches only, and drops rows far from it', async () => {
    const t = setUp();
    const offsets = Array.from({ length: 1000 }, (_, i) => i * 1000);
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets });
    t.model.setView(0, 10);
    await settle();
    expect(t.take()).toEqual(offsets.slice(0, markPageRows));

    const far = 2 * markPageRows + keptMarkRows + 10;
    t.model.setView(far, far + 10);
    await settle();
    const page = Math.floor(far / markPageRows) * markPageRows;
    expect(t.take()).toEqual(offsets.slice(page, page + markPageRows));
    expect(t.model.row(0)).toBeUndefined();
    expect(t.model.row(far)?.text).toBe(`r1 line ${far * 10}`);
    expect(t.model.cachedRows()).toBe(markPageRows);
  });

  it('a new revision drops the rows, and a late answer about the old text is not shown', async () => {
    const t = setUp();
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets: [0] });
    const release = t.hold();
    t.model.setView(0, 1);
    t.state.revision = 2;
    t.model.setMarks({ revision: 2, offsets: [0, 500] });
    release();
    await settle();
    expect(texts(t.model, 0, 2)).toEqual(['r2 line 0', 'r2 line 5']);
  });

  it('a read that finds the log already changed keeps no row: the marks of that text are on their way', async () => {
    const t = setUp();
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets: [0, 500] });
    t.state.revision = 2;
    t.model.setView(0, 2);
    await settle();
    expect(t.take()).toEqual([0]);
    expect(t.model.row(0)).toBeUndefined();
  });

  it('a toggle at the same revision keeps the lines read and the selected mark', async () => {
    const t = setUp();
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets: [0, 500, 900] });
    t.model.setView(0, 3);
    await settle();
    t.take();
    t.model.select(1);

    // The mark above the selection is gone: the selection stays on byte 500.
    t.model.setMarks({ revision: 1, offsets: [500, 900] });
    await settle();
    expect(t.take()).toEqual([]);
    expect(t.model.selected).toBe(0);
    expect(texts(t.model, 0, 2)).toEqual(['r1 line 5', 'r1 line 9']);

    // The selected mark itself goes: the next one takes the selection.
    t.model.setMarks({ revision: 1, offsets: [900] });
    expect(t.model.selected).toBe(0);
    t.model.setMarks({ revision: 1, offsets: [] });
    expect(t.model.selected).toBe(-1);
  });

  it('a failed read leaves its row blank, says so once, and is not repeated', async () => {
    const t = setUp();
    t.state.fail = new Set([500, 5000]);
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets: [0, 500, 5000] });
    t.model.setView(0, 3);
    await settle();
    expect(t.take()).toEqual([0, 500, 5000]);
    expect(t.errors).toEqual(['read failed']);
    expect(texts(t.model, 0, 3)).toEqual(['r1 line 0', undefined, undefined]);
    t.model.setView(0, 3);
    await settle();
    expect(t.take()).toEqual([]);
  });

  it('a mark at the end of a log ending with a line break has an empty row', async () => {
    const t = setUp(1000);
    t.model.setActive(true);
    t.model.setMarks({ revision: 1, offsets: [1000] });
    t.model.setView(0, 1);
    await settle();
    expect(t.model.row(0)).toEqual({ offset: 1000, next: 1000, text: '', truncated: false });
  });
});

describe('the current mark', () => {
  it('is the last mark at or before the editor; it takes the selection until the user moves it', () => {
    const t = setUp();
    t.model.setMarks({ revision: 1, offsets: [0, 1000, 5000, 9000] });
    t.model.setPosition(5500);
    expect(t.model.currentIndex).toBe(2);
    // Not shown: nothing to reveal.
    expect(t.model.revealSerial).toBe(0);

    t.model.setActive(true);
    expect(t.model.selected).toBe(2);
    expect(t.model.revealSerial).toBe(1);

    t.model.setPosition(9000);
    expect([t.model.currentIndex, t.model.selected, t.model.revealSerial]).toEqual([3, 3, 2]);

    t.model.select(0);
    t.model.setPosition(1000);
    expect([t.model.currentIndex, t.model.selected, t.model.revealSerial]).toEqual([1, 0, 2]);

    // Shown again: the list starts over at the current mark.
    t.model.setActive(false);
    t.model.setActive(true);
    expect([t.model.selected, t.model.revealSerial]).toEqual([1, 3]);
  });
});
