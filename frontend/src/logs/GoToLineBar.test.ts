import { describe, expect, it } from 'vitest';
import { parseGoTo, parseLineNumber } from './GoToLineBar';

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

describe('parseGoTo', () => {
  it.each([
    ['1,272,318', { kind: 'line', line: 1272318 }],
    ['@4096', { kind: 'offset', offset: 4096 }],
    ['@ 1,024', { kind: 'offset', offset: 1024 }],
    ['@0', { kind: 'offset', offset: 0 }],
    ['10:30', { kind: 'time', text: '10:30' }],
    [' 2026-12-16 10:30:00 ', { kind: 'time', text: '2026-12-16 10:30:00' }],
    ['Dec 16 10:30', { kind: 'time', text: 'Dec 16 10:30' }],
    ['16/Dec/2026:10:00:00', { kind: 'time', text: '16/Dec/2026:10:00:00' }],
    ['@x', null],
    ['hello', null],
    ['', null],
  ])('%j', (text, expected) => {
    expect(parseGoTo(text)).toEqual(expected);
  });
});
