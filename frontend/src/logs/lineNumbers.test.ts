import { describe, expect, it } from 'vitest';
import { gutterChars, gutterLabel, lineStartBytes } from './lineNumbers';

describe('lineStartBytes', () => {
  it.each([
    ['LF', 'ab\ncd\n', [0, 3, 6]],
    ['CRLF counts both bytes', 'ab\r\ncd', [0, 4]],
    ['a lone CR ends a line, as in the model', 'a\rb', [0, 2]],
    ['multi-byte characters count in UTF-8', 'é€\n😀\nx', [0, 6, 11]],
    ['empty', '', [0]],
  ])('%s', (_name, raw, expected) => {
    expect(lineStartBytes(raw)).toEqual(expected);
  });

  it.each([
    ['Latin-1: one byte a character', 1, 'café\nab', [0, 5]],
    ['UTF-16: two bytes a unit', 2, 'é\r\nb\nc', [0, 6, 10]],
  ] as const)('%s', (_name, unitBytes, raw, expected) => {
    expect(lineStartBytes(raw, unitBytes)).toEqual(expected);
  });
});

describe('gutter labels', () => {
  it('numbers lines from the window\'s first line in the whole log', () => {
    const labels = { kind: 'lines', first: 1_272_318 } as const;
    expect(gutterLabel(labels, 1)).toBe('1272318');
    expect(gutterLabel(labels, 4347)).toBe('1276664');
    expect(gutterChars(labels, 50_000, 10)).toBe(8);
  });

  it('shows byte offsets while the line count has not reached the window', () => {
    const labels = { kind: 'offsets', windowOffset: 9_000_000_000, starts: [0, 120, 250] } as const;
    expect(gutterLabel(labels, 2)).toBe('9000000120');
    expect(gutterLabel(labels, 9)).toBe('');
    expect(gutterChars(labels, 3, 10_737_418_240)).toBe(12);
  });
});
