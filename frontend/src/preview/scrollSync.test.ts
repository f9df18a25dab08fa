import { describe, expect, it } from 'vitest';
import { blockAtOffset, blockForLine, successorBlock } from './scrollSync';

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

describe('blockAtOffset with nested blocks', () => {
  // A list with two items, a closed details whose hidden paragraph reports a top of 0, and a heading:
  // the hidden top must not mislead the search among top-level blocks.
  const nested = [
    { line: 1, top: 100, topLevel: true },
    { line: 1, top: 100, topLevel: false },
    { line: 2, top: 130, topLevel: false },
    { line: 4, top: 160, topLevel: true },
    { line: 5, top: 0, topLevel: false },
    { line: 7, top: 190, topLevel: true },
  ];
  const top = (b: { top: number }) => b.top;

  it.each([
    [99, 1],
    [129, 1],
    [130, 2],
    // Within a block its elements are taken in order, as a scan would.
    [170, 5],
    [189, 5],
    [500, 7],
  ])('at %d shows the block of line %d', (reference, line) => {
    expect(blockAtOffset(nested, top, reference)?.line).toBe(line);
  });

  it('searches thousands of blocks by halves, reading few tops', () => {
    const many = Array.from({ length: 20000 }, (_, i) => ({ line: i + 1, top: i * 20 }));
    let reads = 0;
    const counted = (b: { top: number }) => {
      reads++;
      return b.top;
    };
    expect(blockAtOffset(many, counted, 123456)?.line).toBe(6173);
    expect(reads).toBeLessThan(40);
  });
});

describe('successorBlock', () => {
  // A task list: the list, its item and the item's box share line 5; the box stands lower than the item.
  const list = ['P:1', 'UL:5', 'LI:5', 'INPUT:5', 'LI:6', 'INPUT:6', 'P:9'].map((b) => {
    const [tagName, line] = b.split(':');
    return { line: Number(line), element: { tagName } };
  });
  const found = (line: number, tag: string) => {
    const block = successorBlock(list, line, tag);
    return block && `${block.element.tagName}:${block.line}`;
  };

  it.each([
    [5, 'LI', 'LI:5'],
    [5, 'UL', 'UL:5'],
    [5, 'INPUT', 'INPUT:5'],
    [6, 'LI', 'LI:6'],
    // No element of that tag on the line any more: the block for the line.
    [5, 'P', 'INPUT:5'],
    [7, 'LI', 'INPUT:6'],
    [0, 'LI', 'P:1'],
  ])('line %d, %s: %s', (line, tag, expected) => {
    expect(found(line, tag)).toBe(expected);
  });

  it('gives nothing without blocks', () => {
    expect(successorBlock([], 3, 'P')).toBeUndefined();
  });
});
