import { describe, expect, it } from 'vitest';
import { markdownFoldingRanges } from './markdownFolding';

function fold(text: string) {
  const lines = text.split('\n');
  return markdownFoldingRanges(lines.length, (n) => lines[n - 1]).map((r) => [r.start, r.end]);
}

describe('markdownFoldingRanges', () => {
  it('folds a heading up to the line before the next heading of the same level', () => {
    expect(fold('# A\ntext\n# B\nmore')).toEqual([
      [1, 2],
      [3, 4],
    ]);
  });

  it('nests lower headings inside higher ones', () => {
    expect(fold('# A\n## B\nx\n## C\ny\n# D\nz')).toEqual([
      [1, 5],
      [2, 3],
      [4, 5],
      [6, 7],
    ]);
  });

  it('does not fold a heading directly followed by another', () => {
    expect(fold('# A\n# B\nx')).toEqual([[2, 3]]);
  });

  it('folds fences and ignores heading marks inside them', () => {
    expect(fold('```\n# not a heading\n```\nafter')).toEqual([[1, 3]]);
  });

  it('does not close a four-backtick fence with three backticks', () => {
    expect(fold('````\n```\nx\n````\nend')).toEqual([[1, 4]]);
  });

  it('does not close a backtick fence with tildes', () => {
    expect(fold('```\n~~~\n```')).toEqual([[1, 3]]);
  });

  it('does not open a fence when the info text holds a backtick', () => {
    expect(fold('``` a`b\n# H\nx')).toEqual([[2, 3]]);
  });

  it('folds a fence left open up to the last line', () => {
    expect(fold('# H\ntext\n~~~\ncode\nmore')).toEqual([
      [1, 5],
      [3, 5],
    ]);
  });

  it.each(['####### seven', '#no-space', 'Setext\n===', '    # indented code'])('%j is not a heading', (text) => {
    expect(fold(text + '\nbody')).toEqual([]);
  });

  it('takes a bare # and up to three spaces of indent as headings', () => {
    expect(fold('#\nx\n   ## y\nz')).toEqual([
      [1, 4],
      [3, 4],
    ]);
  });
});
