import { describe, expect, it } from 'vitest';
import { canSaveLink, inPageTargets } from './links';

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

describe('inPageTargets', () => {
  it.each([
    ['#intro', ['user-content-intro']],
    ['#Intro', ['user-content-Intro', 'user-content-intro']],
    ['#d%C3%A9j%C3%A0-vu', ['user-content-déjà-vu']],
    ['#fnref1:1', ['user-content-fnref1:1']],
    ['#user-content-intro', ['user-content-intro', 'user-content-user-content-intro']],
    ['#%E0%A4%A', ['user-content-%E0%A4%A', 'user-content-%e0%a4%a']],
    ['#', []],
  ])('%j points at %j', (href, ids) => {
    expect(inPageTargets(href)).toEqual(ids);
  });

  it.each([['intro'], ['other.md#intro'], ['https://example.com/#intro'], ['']])('%j leads elsewhere', (href) => {
    expect(inPageTargets(href)).toBeUndefined();
  });
});
