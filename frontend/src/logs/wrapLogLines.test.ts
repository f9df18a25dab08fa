import { describe, expect, it } from 'vitest';
import type { LogLine } from '../bridge/records';
import { wrapLogLines, type DisplayRow } from './wrapLogLines';

function lineOf(text: string, offset = 0): LogLine {
  return { offset, next: offset + new TextEncoder().encode(text).length + 1, text, truncated: false };
}

const texts = (rows: DisplayRow[]) => rows.map((r) => r.text);

/** Checks what every wrapping must keep, whatever the cut points. */
function expectConsistent(rows: DisplayRow[], line: LogLine) {
  expect(rows.map((r) => r.text).join('')).toBe(line.text);
  rows.forEach((row, part) => {
    expect(row.part).toBe(part);
    expect(row.last).toBe(part === rows.length - 1);
    expect(line.text.slice(row.start, row.start + row.text.length)).toBe(row.text);
    const after = line.text.charCodeAt(row.start + row.text.length);
    const lastUnit = row.text.charCodeAt(row.text.length - 1);
    const splitsPair = lastUnit >= 0xd800 && lastUnit <= 0xdbff && after >= 0xdc00 && after <= 0xdfff;
    expect(splitsPair, `row ${part} of ${JSON.stringify(line.text)}`).toBe(false);
  });
}

describe('wrapLogLines', () => {
  it('keeps each line on one row without word wrap', () => {
    const lines = [lineOf('a'.repeat(500)), lineOf(''), lineOf('short', 501)];
    const rows = wrapLogLines(lines, false, 10);
    expect(rows).toEqual([
      { line: lines[0], lineIndex: 0, text: lines[0].text, start: 0, part: 0, last: true, overflow: false },
      { line: lines[1], lineIndex: 1, text: '', start: 0, part: 0, last: true, overflow: false },
      { line: lines[2], lineIndex: 2, text: 'short', start: 0, part: 0, last: true, overflow: false },
    ]);
    expect(rows[2].line).toBe(lines[2]);
  });

  it('gives an empty line one empty row when wrapping', () => {
    expect(wrapLogLines([lineOf('')], true, 4)).toEqual([
      expect.objectContaining({ text: '', start: 0, part: 0, last: true, overflow: false }),
    ]);
  });

  it.each([
    ['abcdefghij', 4, ['abcd', 'efgh', 'ij'], 'no spaces: cut every C'],
    ['abcd', 4, ['abcd'], 'exactly C stays whole'],
    ['hello world again', 8, ['hello ', 'world ', 'again'], 'cut after the last space'],
    ['a b c d e', 3, ['a b ', 'c d ', 'e'], 'a space right at the cut point stays on the row'],
    [' abcdefgh', 4, [' abc', 'defg', 'h'], 'a space at the row start does not count'],
    ['ab cdefghij', 5, ['ab ', 'cdefg', 'hij'], 'only spaces after the row start count'],
    ['abc', 1, ['a', 'b', 'c'], 'one column'],
    ['ab😀cd', 3, ['ab', '😀c', 'd'], 'a pair at the cut point moves to the next row'],
    ['😀😀a', 1, ['😀', '😀', 'a'], 'one column takes a whole pair'],
    ['a😀', 1, ['a', '😀'], 'one column, a pair at the end'],
    ['😀 x', 1, ['😀 ', 'x'], 'one column, pair then space'],
    ['𝄞𝄞𝄞', 2, ['𝄞', '𝄞', '𝄞'], 'two columns hold one pair'],
    ['ab ', 2, ['ab '], 'a cut that reaches the end leaves no empty row'],
  ])('%j at %d columns is %j (%s)', (text, columns, expected) => {
    const line = lineOf(text);
    const rows = wrapLogLines([line], true, columns);
    expect(texts(rows)).toEqual(expected);
    expectConsistent(rows, line);
  });

  it('never ends a row inside a surrogate pair', () => {
    const pieces = ['a', 'é', ' ', '😀', '𝄞', '€'];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let round = 0; round < 400; round++) {
      let text = '';
      const length = Math.floor(next() * 60);
      for (let i = 0; i < length; i++) text += pieces[Math.floor(next() * pieces.length)];
      const line = lineOf(text);
      for (const columns of [1, 2, 3, 5, 8]) {
        const rows = wrapLogLines([line], true, columns);
        expectConsistent(rows, line);
        expect(rows.length).toBeLessThanOrEqual(64);
      }
    }
  });

  it('stops cutting after 63 rows and marks the rest as overflowing', () => {
    const line = lineOf('x'.repeat(64 * 10 + 5));
    const rows = wrapLogLines([line], true, 10);
    expect(rows).toHaveLength(64);
    expect(rows.slice(0, 63).every((r) => r.text.length === 10 && !r.last && !r.overflow)).toBe(true);
    expect(rows[63]).toMatchObject({ start: 630, part: 63, last: true, overflow: true });
    expect(rows[63].text).toHaveLength(15);
    expectConsistent(rows, line);
  });

  it('does not mark a last row that fits', () => {
    const rows = wrapLogLines([lineOf('x'.repeat(64 * 10))], true, 10);
    expect(rows).toHaveLength(64);
    expect(rows[63]).toMatchObject({ start: 630, last: true, overflow: false });
  });

  it('numbers lines across the list and restarts parts for each line', () => {
    const lines = [lineOf('aaaaaa', 0), lineOf('', 7), lineOf('bbbb cc', 8)];
    const rows = wrapLogLines(lines, true, 4);
    expect(rows.map((r) => [r.lineIndex, r.part, r.start, r.text, r.last])).toEqual([
      [0, 0, 0, 'aaaa', false],
      [0, 1, 4, 'aa', true],
      [1, 0, 0, '', true],
      [2, 0, 0, 'bbbb ', false],
      [2, 1, 5, 'cc', true],
    ]);
    expect(rows[4].line).toBe(lines[2]);
  });
});
