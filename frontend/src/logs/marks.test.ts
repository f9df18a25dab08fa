import { describe, expect, it } from 'vitest';
import {
  lineIsMarked,
  markedHeader,
  markedWindowLines,
  markTicks,
  nextMark,
  previousMark,
  windowLineAt,
  windowLineStarts,
  type ByteLine,
} from './marks';

describe('nextMark and previousMark', () => {
  const marks = [10, 50, 90];
  it.each<[string, readonly number[], ByteLine, number | undefined, number | undefined]>([
    ['on a marked line: the neighbours, never its own mark', marks, { start: 40, end: 60 }, 90, 10],
    ['a mark on the very next byte is on the next line', marks, { start: 0, end: 10 }, 10, 90],
    ['before the first: backward wraps to the last', marks, { start: 0, end: 5 }, 10, 90],
    ['after the last: forward wraps to the first', [10, 50, 90], { start: 90, end: 100 }, 10, 50],
    ['a mark moved inside the line still belongs to it', [10, 55, 90], { start: 50, end: 60 }, 90, 10],
    ['two marks on the current line only: wraps onto its first', [50, 55], { start: 50, end: 60 }, 50, 55],
    ['no marks', [], { start: 0, end: 10 }, undefined, undefined],
  ])('%s', (_name, offsets, line, next, previous) => {
    expect(nextMark(offsets, line)).toBe(next);
    expect(previousMark(offsets, line)).toBe(previous);
  });
});

describe('the lines of an editor window', () => {
  // Window at byte 100: "ab\n" "cd\n" "\n" "ef" — lines start at 100, 103, 106, 107; 109 bytes end it.
  const starts = windowLineStarts('ab\ncd\n\nef', null);
  const atLogEnd = 110;
  const beforeLogEnd = 109;

  it('counts line starts in file bytes', () => {
    expect(starts).toEqual([0, 3, 6, 7]);
  });

  it('counts a byte the host could not decode as one, a U+FFFD in the file as three', () => {
    // One undecodable byte in the first line; a real U+FFFD (index 4) in the second.
    const raw = 'a\ufffdb\n\ufffdc\nd';
    expect(windowLineStarts(raw, { count: 1, literal: new Set([4]) })).toEqual([0, 4, 9]);
  });

  it.each<[string, readonly number[], number, number[]]>([
    ['marks outside the window are not drawn', [99, 110, 500], atLogEnd, []],
    ['two marks on one line, one on its line feed: one line', [100, 102], atLogEnd, [1]],
    ['an empty line', [106], atLogEnd, [3]],
    ['the end of the log belongs to the last line', [103, 109], atLogEnd, [2, 4]],
    ['the window stops before the end of the log: its end belongs to the next window', [109], beforeLogEnd, []],
  ])('%s', (_name, offsets, end, lines) => {
    expect(markedWindowLines(starts, 100, end, offsets)).toEqual(lines);
  });

  it.each<[number, number, ByteLine | null]>([
    [100, atLogEnd, { start: 100, end: 103 }],
    [105, atLogEnd, { start: 103, end: 106 }],
    [106, atLogEnd, { start: 106, end: 107 }],
    [109, atLogEnd, { start: 107, end: 110 }],
    [109, beforeLogEnd, null],
    [99, atLogEnd, null],
  ])('the line holding %i (window end %i)', (offset, end, line) => {
    expect(windowLineAt(starts, 100, end, offset)).toEqual(line);
  });
});

describe('lineIsMarked', () => {
  const marks = [5, 20, 30];
  it.each<[string, { offset: number; next: number }, number, boolean]>([
    ['a mark inside', { offset: 0, next: 10 }, 100, true],
    ['a mark on the next line start is not this line', { offset: 10, next: 20 }, 100, false],
    ['a mark on the first byte', { offset: 20, next: 25 }, 100, true],
    ['the last line holds the mark at the end of the log', { offset: 25, next: 30 }, 30, true],
    ['nor that mark when the line is not the last', { offset: 25, next: 30 }, 40, false],
  ])('%s', (_name, line, size, marked) => {
    expect(lineIsMarked(marks, line, size)).toBe(marked);
  });
});

describe('markTicks', () => {
  it('keeps the first mark of each stretch, and keeps the last stretch within the bar', () => {
    expect(markTicks([0, 1, 500, 999, 1000], 1000, 10)).toEqual([
      { offset: 0, fraction: 0 },
      { offset: 500, fraction: 0.5 },
      { offset: 999, fraction: 0.999 },
    ]);
    expect(markTicks([0], 0, 10)).toEqual([]);
  });
});

describe('markedHeader', () => {
  it.each([
    [0, '0 marked lines'],
    [1, '1 marked line'],
    [2, '2 marked lines'],
  ])('%i', (total, text) => {
    expect(markedHeader(total)).toBe(text);
  });
});
