import { describe, expect, it } from 'vitest';
import { applyFindKey, emptyPendingFind, type FindKey } from './pendingFind';

const key = (name: string, mods: Partial<FindKey> = {}): FindKey => ({
  key: name,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('applyFindKey', () => {
  it('Ctrl+A, a word and Enter become the find text and a forward search, and nothing passes through', () => {
    const pending = emptyPendingFind();
    const keys = [key('a', { ctrlKey: true }), ...[...'sockét'].map((c) => key(c)), key('Enter')];
    expect(keys.map((k) => applyFindKey(pending, k))).toEqual([...Array(7).fill('taken'), 'done']);
    expect(pending).toEqual({ text: 'sockét', replaced: true, search: 'forward' });
  });

  it.each([
    ['Shift+Enter searches backward', [key('x'), key('Enter', { shiftKey: true })], { text: 'x', search: 'backward' }],
    ['Backspace erases the last character, a whole astral one', [key('a'), key('😀'), key('Backspace')], { text: 'a' }],
    ['Backspace on nothing still empties the field', [key('Backspace')], { text: '', replaced: true }],
    ['Shift gives capitals through the key itself', [key('E', { shiftKey: true })], { text: 'E' }],
  ])('%s', (_name, keys, expected) => {
    const pending = emptyPendingFind();
    for (const k of keys) applyFindKey(pending, k);
    expect(pending).toMatchObject(expected);
  });

  it.each([
    ['a shortcut', key('s', { ctrlKey: true }), 'pass'],
    ['a named key', key('ArrowLeft'), 'pass'],
    ['F3', key('F3'), 'pass'],
    ['Alt with a letter', key('f', { altKey: true }), 'pass'],
    ['a key in a composition', key('a', { isComposing: true }), 'pass'],
    ['Escape', key('Escape'), 'cancel'],
  ])('%s is %s', (_name, k, expected) => {
    const pending = emptyPendingFind();
    expect(applyFindKey(pending, k)).toBe(expected);
    expect(pending.replaced).toBe(false);
  });
});
