import { describe, expect, it } from 'vitest';
import { parseLineNumber } from './GoToLineBar';

describe('parseLineNumber', () => {
  it.each([
    ['1272318', 1272318],
    ['1,272,318', 1272318],
    [' 42 ', 42],
    ['1 000 000', 1000000],
    ['0', null],
    ['-3', null],
    ['abc', null],
    ['', null],
    ['99999999999999999999', null],
  ])('%j', (text, expected) => {
    expect(parseLineNumber(text)).toBe(expected);
  });
});
