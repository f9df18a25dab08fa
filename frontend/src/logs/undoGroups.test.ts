import { describe, expect, it } from 'vitest';
import type { Replacement } from './logText';
import { groupPauseMs, UndoGroups } from './undoGroups';

const ins = (at: number, text: string): Replacement[] => [{ start: at, end: at, rawStart: 0, rawEnd: 0, text }];
const del = (start: number, end: number): Replacement[] => [{ start, end, rawStart: 0, rawEnd: 0, text: '' }];

/** Types `text` one key at a time from byte `at`, 50 ms apart. */
function typeText(groups: UndoGroups, at: number, text: string, clock: { now: number }): number {
  for (const ch of text) {
    groups.record(ins(at, ch), (clock.now += 50));
    at += new TextEncoder().encode(ch).length;
  }
  return at;
}

function undoAll(groups: UndoGroups): number[] {
  const steps: number[] = [];
  for (let g = groups.takeUndo(); g; g = groups.takeUndo()) steps.push(g.steps);
  return steps;
}

describe('UndoGroups', () => {
  it.each([
    ['one word', 'hello', [5]],
    ['two words: the second word is undone first, with its leading space kept with the first', 'hello world', [5, 6]],
    ['spaces stay with the word before them', 'a  b', [1, 3]],
    ['a word of non-ASCII letters counts by characters', 'straße ok', [2, 7]],
  ])('typing %s', (_name, text, expected) => {
    const groups = new UndoGroups();
    typeText(groups, 100, text, { now: 0 });
    expect(undoAll(groups)).toEqual(expected);
  });

  it('a jump of the caret or a pause starts a new step', () => {
    const groups = new UndoGroups();
    const clock = { now: 0 };
    typeText(groups, 10, 'ab', clock);
    typeText(groups, 500, 'cd', clock); // clicked elsewhere
    clock.now += groupPauseMs + 1;
    typeText(groups, 502, 'ef', clock);
    expect(undoAll(groups)).toEqual([2, 2, 2]);
  });

  it('a run of Backspace is one step, and so is a run of Delete; typing after them is another', () => {
    const groups = new UndoGroups();
    let now = 0;
    for (let at = 20; at > 15; at--) groups.record(del(at - 1, at), (now += 50)); // Backspace x5
    for (let i = 0; i < 3; i++) groups.record(del(15, 16), (now += 50)); // Delete x3 at the same caret: the other direction, a new step
    groups.record(ins(15, 'x'), now + 50);
    const taken = [];
    for (let g = groups.takeUndo(); g; g = groups.takeUndo()) taken.push([g.steps, g.offset]);
    expect(taken).toEqual([
      [1, 15],
      [3, 15],
      [5, 15],
    ]);
  });

  it('a paste or a change of several ranges is a step of its own holding every replacement', () => {
    const groups = new UndoGroups();
    typeText(groups, 0, 'ab', { now: 0 });
    groups.record(ins(2, 'pasted text'), 200);
    groups.record(
      [
        { start: 40, end: 41, rawStart: 0, rawEnd: 0, text: 'x' },
        { start: 4, end: 5, rawStart: 0, rawEnd: 0, text: 'x' },
      ],
      250,
    );
    expect(undoAll(groups)).toEqual([2, 1, 2]);
  });

  it('redo gives back the groups undone, and a new edit drops them', () => {
    const groups = new UndoGroups();
    const clock = { now: 0 };
    typeText(groups, 0, 'one two', clock);
    expect(groups.takeUndo()?.steps).toBe(3);
    expect(groups.takeRedo()).toMatchObject({ steps: 3, offset: 4 });
    expect(groups.takeRedo()).toBeUndefined();
    groups.takeUndo();
    groups.record(ins(4, 'z'), clock.now + 10);
    expect(groups.takeRedo()).toBeUndefined();
    expect(undoAll(groups)).toEqual([1, 4]);
  });

  it('undo after an undo does not merge the next typing into the undone group', () => {
    const groups = new UndoGroups();
    const clock = { now: 0 };
    const end = typeText(groups, 0, 'abc', clock);
    groups.takeUndo();
    typeText(groups, end - 3, 'd', clock);
    expect(undoAll(groups)).toEqual([1]);
  });
});
