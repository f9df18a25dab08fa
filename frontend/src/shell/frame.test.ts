import { describe, expect, it } from 'vitest';
import { statusLine } from './StatusBar';
import { clampSplit } from './Workspace';
import { zoomAfterWheel } from './zoom';
import { resizeHandlePlaces } from './ResizeHandles';

const doc = { id: 'document-1', path: '', name: 'Untitled-1.md', content: '', savedContent: '', modifiedNs: 0 };

describe('status line', () => {
  it('shows the message first, then the path, then "Unsaved document"', () => {
    expect(statusLine('Saved a.md', { ...doc, path: '/a.md' })).toBe('Saved a.md');
    expect(statusLine('', { ...doc, path: '/a.md' })).toBe('/a.md');
    expect(statusLine('', doc)).toBe('Unsaved document');
  });
});

describe('preview zoom', () => {
  it.each([
    [100, -1, 110],
    [100, 1, 90],
    [200, -1, 200],
    [50, 1, 50],
    [100, 0, 100],
  ])('%d with delta %d gives %d', (zoom, delta, expected) => {
    expect(zoomAfterWheel(zoom, delta)).toBe(expected);
  });
});

describe('splitter', () => {
  it('keeps the editor pane between 25 and 75 per cent', () => {
    expect(clampSplit(10)).toBe(25);
    expect(clampSplit(40.5)).toBe(40.5);
    expect(clampSplit(99)).toBe(75);
  });
});

describe('resize handles', () => {
  it('use the hit-test codes of their places', () => {
    expect(Object.fromEntries(resizeHandlePlaces.map((h) => [h.place, h.code]))).toEqual({
      left: 10,
      right: 11,
      top: 12,
      'top-left': 13,
      'top-right': 14,
      bottom: 15,
      'bottom-left': 16,
      'bottom-right': 17,
    });
  });
});
