import { describe, expect, it } from 'vitest';
import { nearestMatchBucket } from './PositionBar';

describe('nearestMatchBucket', () => {
  // 10 stretches on a bar 100 px tall: 10 px each.
  const buckets = [0, 0, 3, 0, 0, 0, 0, 0, 0, 1];
  it.each<[string, number, number]>([
    ['on a mark', 25, 2],
    ['just above a mark, within the tolerance', 17, 2],
    ['just below a mark', 33, 2],
    ['between marks, too far from both', 60, -1],
    ['the last stretch', 99, 9],
    ['past the bar', 104, 9],
  ])('%s', (_name, y, want) => {
    expect(nearestMatchBucket(buckets, y, 100, 4)).toBe(want);
  });

  it('takes the nearer of two marks and draws tiny stretches 2 px tall', () => {
    // 1000 stretches on 100 px: each 0.1 px, a mark 2 px.
    const fine = new Array<number>(1000).fill(0);
    fine[100] = 1; // 10 px
    fine[160] = 1; // 16 px
    expect(nearestMatchBucket(fine, 11.5, 100, 4)).toBe(100);
    expect(nearestMatchBucket(fine, 15, 100, 4)).toBe(160);
    expect(nearestMatchBucket([], 5, 100, 4)).toBe(-1);
  });
});
