import { describe, expect, it } from 'vitest';
import { LruCache } from './lruCache';

describe('LruCache', () => {
  it('drops the least recently used entry when full', () => {
    const cache = new LruCache<string, number>(2);
    cache.set('a', 1);
    cache.set('b', 2);
    cache.get('a');
    cache.set('c', 3);
    expect(cache.keys()).toEqual(['a', 'c']);
  });

  it('replacing a key does not evict another', () => {
    const cache = new LruCache<string, number>(2);
    cache.set('a', 1);
    cache.set('b', 2);
    cache.set('a', 3);
    expect(cache.keys()).toEqual(['b', 'a']);
    expect(cache.get('a')).toBe(3);
  });

  it('removes an entry only while it holds the given value', () => {
    const cache = new LruCache<string, number>(2);
    cache.set('a', 1);
    cache.deleteIf('a', 2);
    expect(cache.has('a')).toBe(true);
    cache.deleteIf('a', 1);
    expect(cache.has('a')).toBe(false);
  });
});
