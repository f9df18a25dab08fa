import { describe, expect, it } from 'vitest';
import { escapeRegExp, findLineMatches } from './findLineMatches';

const encoder = new TextEncoder();

function lineOf(text: string, offset = 0) {
  return { offset, next: offset + encoder.encode(text).length + 1, text };
}

const spans = (text: string, query: string) =>
  findLineMatches(lineOf(text), query, null).map((m) => text.slice(m.start, m.end));

const starts = (text: string, query: string) => findLineMatches(lineOf(text), query, null).map((m) => m.start);

describe('findLineMatches', () => {
  it('finds nothing for an empty query', () => {
    expect(findLineMatches(lineOf('anything'), '', 0)).toEqual([]);
  });

  it.each([
    ['error Error eRRoR', 'ERROR', ['error', 'Error', 'eRRoR']],
    ['Ärger ärger', 'äRGER', ['Ärger', 'ärger']],
    ['ΣΊΣΥΦΟΣ σίσυφος', 'σίσυφοσ', ['ΣΊΣΥΦΟΣ', 'σίσυφος']],
    ['straße', 'STRASSE', []],
    ['STRASSE', 'straße', []],
    ['straße', 'STRAẞE', ['straße']],
    ['ſtop', 'stop', ['ſtop']],
    ['\u212Aelvin', 'kelvin', ['\u212Aelvin']],
    ['𐐨𐐯 𐐀𐐇', '𐐀𐐇', ['𐐨𐐯', '𐐀𐐇']],
  ])('in %j, %j matches %j', (text, query, expected) => {
    expect(spans(text, query)).toEqual(expected);
  });

  it.each([
    ['a.*([b', '.*([', ['.*(['], [1]],
    ['xxxxx', '.*([', [], []],
    ['aab a+b', 'a+b', ['a+b'], [4]],
    ['c:\\dir\\x c:/dir', 'c:\\dir', ['c:\\dir'], [0]],
    ['price $5^2 or $5^2?', '$5^2?', ['$5^2?'], [14]],
    ['{a|b} ab', '{a|b}', ['{a|b}'], [0]],
    ['date 2024-05-06 / x', '05-06 /', ['05-06 /'], [10]],
  ])('in %j, %j is taken literally', (text, query, expected, at) => {
    expect(spans(text, query)).toEqual(expected);
    expect(starts(text, query)).toEqual(at);
  });

  it.each([
    ['aaaa', 'aa', [0, 1, 2]],
    ['AaAa', 'aA', [0, 1, 2]],
    ['abababa', 'aba', [0, 2, 4]],
    ['😀😀😀', '😀😀', [0, 2]],
    ['x😀😀😀', '😀😀', [1, 3]],
  ])('in %j, overlapping %j start at %j', (text, query, expected) => {
    expect(starts(text, query)).toEqual(expected);
  });

  it('collects at most 256 matches', () => {
    const matches = findLineMatches(lineOf('a'.repeat(300)), 'a', null);
    expect(matches).toHaveLength(256);
    expect(matches[255]).toEqual({ start: 255, end: 256, current: false });
  });

  describe('current match', () => {
    // é is 2 bytes, € 3, 😀 4: "ERR" is at UTF-16 index 9 and byte 14.
    const text = 'é€😀 err ERR err';
    const line = lineOf(text, 1000);

    it.each([
      [1010, 5, 'the first'],
      [1014, 9, 'the second'],
      [1018, 13, 'the third'],
    ])('byte offset %d makes the match at index %d current (%s)', (offset, index) => {
      const matches = findLineMatches(line, 'err', offset);
      expect(matches.map((m) => m.start)).toEqual([5, 9, 13]);
      expect(matches.filter((m) => m.current).map((m) => m.start)).toEqual([index]);
    });

    it.each([
      [null, 'no current match'],
      [999, 'before the line'],
      [line.next, 'at the next line'],
      [1003, 'inside a character'],
      [1011, 'not a match start'],
    ] as [number | null, string][])('%s: nothing is current (%s)', (offset) => {
      const matches = findLineMatches(line, 'err', offset);
      expect(matches).toHaveLength(3);
      expect(matches.some((m) => m.current)).toBe(false);
    });

    it('adds the current match when it lies past the first 256', () => {
      const long = lineOf('a'.repeat(300), 50);
      const matches = findLineMatches(long, 'A', 50 + 280);
      expect(matches).toHaveLength(257);
      expect(matches[256]).toEqual({ start: 280, end: 281, current: true });
      expect(matches.filter((m) => m.current)).toHaveLength(1);
    });

    it('adds nothing when no match starts at the current offset', () => {
      const long = lineOf('ab'.repeat(300));
      expect(findLineMatches(long, 'ab', 2 * 280 + 1)).toHaveLength(256);
      expect(findLineMatches(long, 'ab', 2 * 280).at(-1)).toEqual({ start: 560, end: 562, current: true });
    });

    it('finds the current match case-insensitively and after multi-byte text', () => {
      const long = lineOf('é'.repeat(300) + 'ERR');
      const matches = findLineMatches(long, 'err', 600);
      expect(matches).toEqual([{ start: 300, end: 303, current: true }]);
    });
  });

  it('gives the same answer when called again and when the query changes back and forth', () => {
    const line = lineOf('one two one two');
    const first = findLineMatches(line, 'one', 8);
    expect(findLineMatches(line, 'two', 4)).toEqual([
      { start: 4, end: 7, current: true },
      { start: 12, end: 15, current: false },
    ]);
    expect(findLineMatches(line, 'one', 8)).toEqual(first);
    expect(first).toEqual([
      { start: 0, end: 3, current: false },
      { start: 8, end: 11, current: true },
    ]);
  });
});

describe('escapeRegExp', () => {
  it.each([
    '.*+?^${}()|[]\\',
    'a-b/c',
    ']',
    '\\d+',
    '😀?',
  ])('%j compiles in Unicode mode and matches only itself', (text) => {
    const re = new RegExp(`^${escapeRegExp(text)}$`, 'u');
    expect(re.test(text)).toBe(true);
    expect(re.test(`${text}x`)).toBe(false);
  });
});

describe('findLineMatches with options', () => {
  const line = (text: string) => ({ offset: 0, next: text.length + 1, text });
  it.each([
    ['a regular expression, matches side by side', { text: 'a+', regex: true, matchCase: false }, 'aaa b AA', [[0, 3], [6, 8]]],
    ['kept letter case', { text: 'Err', regex: false, matchCase: true }, 'err Err ERR', [[4, 7]]],
    ['a case-sensitive expression', { text: '[A-Z]{2}\\d', regex: true, matchCase: true }, 'ab1 AB2 Ab3', [[4, 7]]],
    ['an empty match steps on', { text: 'x*', regex: true, matchCase: false }, 'ab', [[0, 0], [1, 1], [2, 2]]],
    ['a pattern the browser cannot read highlights nothing', { text: '(?P<n>a)', regex: true, matchCase: false }, 'a', []],
  ] as const)('%s', (_name, query, text, expected) => {
    expect(findLineMatches(line(text), query, null).map((m) => [m.start, m.end])).toEqual(expected);
  });
});
