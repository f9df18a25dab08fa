import { describe, expect, it } from 'vitest';
import { canSaveLink } from './links';

describe('canSaveLink', () => {
  it.each([
    ['https://example.com/file.zip', '', true],
    ['HTTP://example.com', '/doc.md', true],
    ['mailto:a@b.c', '/doc.md', false],
    ['notes/other.md', '', false],
    ['notes/other.md', '/doc.md', true],
    ['/abs/file.md', '/doc.md', false],
    ['\\share\\file.md', '/doc.md', false],
    ['#section', '/doc.md', false],
    ['?q=1', '/doc.md', false],
    ['file.md#part', '/doc.md', true],
  ])('%j from %j: %s', (target, documentPath, expected) => {
    expect(canSaveLink(target, documentPath)).toBe(expected);
  });
});
