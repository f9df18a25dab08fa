import { describe, expect, it } from 'vitest';
import { blockAtOffset, blockForLine } from './scrollSync';

const blocks = [{ line: 1 }, { line: 5 }, { line: 9 }, { line: 20 }];

describe('blockForLine', () => {
  it.each([
    [1, 1],
    [4, 1],
    [5, 5],
    [19, 9],
    [500, 20],
  ])('line %d shows the block of line %d', (line, expected) => {
    expect(blockForLine(blocks, line)?.line).toBe(expected);
  });

  it('falls back to the first block before any block', () => {
    expect(blockForLine([{ line: 3 }, { line: 8 }], 1)?.line).toBe(3);
  });

  it('gives nothing without blocks', () => {
    expect(blockForLine([], 3)).toBeUndefined();
  });
});

describe('blockAtOffset', () => {
  const tops = new Map([
    [blocks[0], -300],
    [blocks[1], -20],
    [blocks[2], 8],
    [blocks[3], 400],
  ]);
  const top = (b: { line: number }) => tops.get(b)!;

  it('takes the last block whose top is at or above the reference', () => {
    expect(blockAtOffset(blocks, top, 8)?.line).toBe(9);
    expect(blockAtOffset(blocks, top, 7)?.line).toBe(5);
  });

  it('falls back to the first block when all are below', () => {
    expect(blockAtOffset(blocks, top, -1000)?.line).toBe(1);
  });
});
