import { describe, expect, it } from 'vitest';
import type { EditorDocument } from './documents';
import { describePath, newPaths, sessionOf, withRecent } from './session';

const doc = (id: string, path: string): EditorDocument => ({
  id,
  path,
  name: path.split('/').pop() || 'Untitled-1.md',
  content: '',
  savedContent: '',
  modifiedNs: 0,
});

describe('sessionOf', () => {
  it.each([
    ['the active document among saved ones', 'document-2', 1],
    ['an untitled active document', 'document-3', -1],
  ])('keeps only documents with a file, for %s', (_, active, index) => {
    const docs = [doc('document-1', '/d/a.md'), doc('document-2', '/d/b.log'), doc('document-3', '')];
    expect(sessionOf(docs, active, ['/d/x.md'])).toEqual({
      documents: ['/d/a.md', '/d/b.log'],
      active: index,
      recent: ['/d/x.md'],
    });
  });
});

describe('withRecent', () => {
  it.each([
    ['adds to the front', ['/a', '/b'], ['/c'], ['/c', '/a', '/b']],
    ['moves a listed path to the front', ['/a', '/b', '/c'], ['/c'], ['/c', '/a', '/b']],
    ['keeps the last of several first', ['/a'], ['/b', '/c'], ['/c', '/b', '/a']],
    ['stays short', Array.from({ length: 10 }, (_, i) => `/${i}`), ['/new'], ['/new', ...Array.from({ length: 9 }, (_, i) => `/${i}`)]],
  ])('%s', (_, recent, paths, want) => {
    expect(withRecent(recent, paths)).toEqual(want);
  });
});

describe('newPaths', () => {
  it('names files that were not open before and ignores untitled documents', () => {
    const docs = [doc('document-1', '/d/a.md'), doc('document-2', ''), doc('document-3', '/d/b.md')];
    expect(newPaths(new Set(['/d/a.md']), docs)).toEqual(['/d/b.md']);
  });
});

describe('describePath', () => {
  it.each([
    ['/home/u/notes.md', { name: 'notes.md', folder: '/home/u' }],
    ['/notes.md', { name: 'notes.md', folder: '/' }],
  ])('%s', (path, want) => expect(describePath(path)).toEqual(want));
});
