import { describe, expect, it } from 'vitest';
import { rovingTarget } from './TabStrip';

describe('arrow keys in the tab strip', () => {
  it.each([
    ['ArrowRight', 0, 3, 1],
    ['ArrowRight', 2, 3, 0],
    ['ArrowLeft', 0, 3, 2],
    ['ArrowLeft', 2, 3, 1],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['Enter', 1, 3, undefined],
    ['ArrowRight', 0, 0, undefined],
  ])('%s from tab %i of %i goes to %s', (key, at, count, target) => {
    expect(rovingTarget(key, at, count)).toBe(target);
  });
});
