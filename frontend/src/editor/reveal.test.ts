import { describe, expect, it } from 'vitest';
import { RevealTracker } from './reveal';

describe('revealing the preview line in the editor', () => {
  it('reveals the same line again after a pause without one (another document, or sync off and on)', () => {
    const tracker = new RevealTracker();
    expect([12, 12, undefined, 12, 13].map((line) => tracker.next(line))).toEqual([true, false, false, true, true]);
  });
});
