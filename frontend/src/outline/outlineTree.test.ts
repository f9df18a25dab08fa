import { describe, expect, it } from 'vitest';
import type { HeadingEntry } from '../preview/markdownExtras';
import { filterRows, headingAtLine, movedRow, outlineRows, startingRow } from './outlineTree';

/** Headings from lines like "## Text", one per source line starting at 1. */
function headings(...lines: string[]): HeadingEntry[] {
  return lines.map((line, i) => {
    const [marks, ...words] = line.split(' ');
    return { level: marks.length, text: words.join(' '), line: i + 1 };
  });
}

/** Each row as "depth:text", the shape a reader sees. */
const shape = (rows: readonly { depth: number; heading: HeadingEntry }[]) => rows.map((r) => `${r.depth}:${r.heading.text}`);

describe('outlineRows', () => {
  it.each([
    { name: 'no headings', input: [], rows: [] },
    { name: 'siblings', input: ['# A', '# B'], rows: ['0:A', '0:B'] },
    { name: 'nesting and back out', input: ['# A', '## B', '### C', '## D', '# E'], rows: ['0:A', '1:B', '2:C', '1:D', '0:E'] },
    { name: 'a skipped level nests one step', input: ['# A', '### B', '## C'], rows: ['0:A', '1:B', '1:C'] },
    { name: 'a document starting deeper', input: ['### A', '## B', '# C', '## D'], rows: ['0:A', '0:B', '0:C', '1:D'] },
    { name: 'equal levels are siblings, not nested', input: ['## A', '## B', '### C', '### D'], rows: ['0:A', '0:B', '1:C', '1:D'] },
  ])('$name', ({ input, rows }) => {
    expect(shape(outlineRows(headings(...input)))).toEqual(rows);
  });

  it('names each heading\'s parent', () => {
    const rows = outlineRows(headings('# A', '## B', '### C', '## D'));
    expect(rows.map((r) => r.parent)).toEqual([-1, 0, 1, 0]);
  });
});

describe('filterRows', () => {
  const doc = outlineRows(headings('# Install', '## On Linux', '### Packages', '## On Windows', '# Usage', '## Linux tips'));
  it.each([
    { query: '', rows: ['0:Install', '1:On Linux', '2:Packages', '1:On Windows', '0:Usage', '1:Linux tips'], matches: 6 },
    { query: '   ', rows: ['0:Install', '1:On Linux', '2:Packages', '1:On Windows', '0:Usage', '1:Linux tips'], matches: 6 },
    // A match keeps the headings it is under, shown as context.
    { query: 'packages', rows: ['0:Install', '1:On Linux', '2:Packages'], matches: 1 },
    { query: 'LINUX', rows: ['0:Install', '1:On Linux', '0:Usage', '1:Linux tips'], matches: 2 },
    // Every word must be there, in any order.
    { query: 'tips linux', rows: ['0:Usage', '1:Linux tips'], matches: 1 },
    { query: 'install', rows: ['0:Install'], matches: 1 },
    { query: 'nothing like it', rows: [], matches: 0 },
  ])('"$query"', ({ query, rows, matches }) => {
    const visible = filterRows(doc, query);
    expect(shape(visible)).toEqual(rows);
    expect(visible.filter((r) => r.match)).toHaveLength(matches);
  });

  it('marks the context rows as no match', () => {
    expect(filterRows(doc, 'packages').map((r) => r.match)).toEqual([false, false, true]);
  });
});

describe('headingAtLine', () => {
  // Headings on lines 3, 10 and 20.
  const list: HeadingEntry[] = [
    { level: 1, text: 'A', line: 3 },
    { level: 2, text: 'B', line: 10 },
    { level: 2, text: 'C', line: 20 },
  ];
  it.each([
    { line: 1, index: -1 },
    { line: 3, index: 0 },
    { line: 9, index: 0 },
    { line: 10, index: 1 },
    { line: 19, index: 1 },
    { line: 20, index: 2 },
    { line: 5000, index: 2 },
  ])('line $line is under heading $index', ({ line, index }) => {
    expect(headingAtLine(list, line)).toBe(index);
  });

  it('finds nothing in a document without headings', () => {
    expect(headingAtLine([], 7)).toBe(-1);
  });
});

describe('startingRow', () => {
  const doc = outlineRows(headings('# Install', '## On Linux', '### Packages', '# Usage'));
  it.each([
    { name: 'the cursor\'s heading while nothing is typed', query: '', current: 2, row: 2 },
    { name: 'the first row when the cursor is above every heading', query: '', current: -1, row: 0 },
    { name: 'the first match, not its context', query: 'packages', current: 3, row: 2 },
    { name: 'the first match even when the cursor\'s heading matches later', query: 's', current: 3, row: 0 },
    { name: 'none when nothing matches', query: 'zzz', current: 0, row: -1 },
  ])('$name', ({ query, current, row }) => {
    expect(startingRow(filterRows(doc, query), current, query.trim() !== '')).toBe(row);
  });
});

describe('movedRow', () => {
  const doc = outlineRows(headings('# Install', '## On Linux', '### Packages', '## On Windows', '# Usage', '## Linux tips'));
  const all = filterRows(doc, '');
  // Rows: Install (context), On Linux, Usage (context), Linux tips.
  const linux = filterRows(doc, 'linux');
  it.each([
    { name: 'down one', rows: all, at: 2, step: 1, to: 3 },
    { name: 'down at the end stays', rows: all, at: 5, step: 1, to: 5 },
    { name: 'up at the start stays', rows: all, at: 0, step: -1, to: 0 },
    { name: 'a page up stops at the first', rows: all, at: 3, step: -15, to: 0 },
    { name: 'a page down stops at the last', rows: all, at: 1, step: 15, to: 5 },
    { name: 'down passes over context rows', rows: linux, at: 1, step: 1, to: 3 },
    { name: 'up passes over context rows', rows: linux, at: 3, step: -1, to: 1 },
    { name: 'up never lands on a context row above the first match', rows: linux, at: 1, step: -1, to: 1 },
    { name: 'down from a context row goes to the next match', rows: linux, at: 0, step: 1, to: 1 },
    { name: 'nothing to move to', rows: filterRows(doc, 'zzz'), at: -1, step: 1, to: -1 },
  ])('$name', ({ rows, at, step, to }) => {
    expect(movedRow(rows, at, step)).toBe(to);
  });
});
