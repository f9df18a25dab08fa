import { describe, expect, it } from 'vitest';
import type { LogInfo } from '../bridge/records';
import {
  DocumentCounter,
  effectiveViewMode,
  isDirty,
  isLogDocument,
  isLogPath,
  normalizePreferences,
  startDocument,
  startFileOf,
  defaultPreferences,
  windowTitle,
} from './documents';

describe('DocumentCounter', () => {
  it('names the first new document Untitled-1.md', () => {
    const doc = new DocumentCounter().newDocument();
    expect(doc).toMatchObject({ id: 'document-1', name: 'Untitled-1.md', path: '', content: '', savedContent: '' });
  });

  it('skips the numbers opened documents took', () => {
    const counter = new DocumentCounter();
    counter.newDocument();
    const opened = counter.fromFile({ path: '/a/b.md', name: 'b.md', content: 'x', modifiedNs: 5 });
    expect(opened.id).toBe('document-2');
    expect(counter.newDocument().name).toBe('Untitled-3.md');
  });

  it('starts a path-less file dirty and a saved file clean', () => {
    const counter = new DocumentCounter();
    expect(isDirty(counter.fromFile({ path: '', name: 'drop.md', content: 'text', modifiedNs: 0 }))).toBe(true);
    expect(isDirty(counter.fromFile({ path: '/x.md', name: 'x.md', content: 'text', modifiedNs: 1 }))).toBe(false);
  });
});

const logInfo = (dirty: boolean): LogInfo => ({
  handle: 1,
  path: '/x.log',
  name: 'x.log',
  size: 1,
  modifiedNs: 1,
  revision: 1,
  dirty,
  binary: false,
  change: '',
  changeRevision: 0,
  encoding: 'utf-8',
});

describe('document kinds', () => {
  it.each([
    ['/var/log/App.LOG', true],
    ['/var/log/app.log.1', true],
    ['/var/log/app.log.2024-12-01', true],
    ['/srv/out.txt', true],
    ['/srv/data.csv', true],
    ['/srv/README', true],
    ['/a/x.md', false],
    ['/a/x.MarkDown', false],
    ['', false],
  ])('opens %s as a log: %s', (path, expected) => {
    expect(isLogPath(path)).toBe(expected);
  });

  it('a document is a log while it holds a log handle, whatever its name becomes', () => {
    expect(isLogDocument({ log: logInfo(false) })).toBe(true);
    expect(isLogDocument({})).toBe(false);
  });

  it('takes log dirtiness from the host record', () => {
    const log = { id: 'document-1', path: '/x.log', name: 'x.log', content: '', savedContent: 'different', modifiedNs: 1 };
    expect(isDirty({ ...log, log: logInfo(false) })).toBe(false);
    expect(isDirty({ ...log, log: logInfo(true) })).toBe(true);
  });

  it('shows logs in the editor only, keeping the stored mode', () => {
    const log = { id: 'd', path: '/x.log', name: 'x.log', content: '', savedContent: '', modifiedNs: 0, log: logInfo(false) };
    expect(effectiveViewMode('preview', log)).toBe('editor');
    expect(effectiveViewMode('preview', { ...log, path: '/x.md', name: 'x.md', log: undefined })).toBe('preview');
  });
});

describe('startFileOf', () => {
  it.each([
    [{ path: '/l/a.log', name: 'a.log', log: true }, { path: '/l/a.log', name: 'a.log', log: true }],
    [undefined, null],
    [null, null],
    ['a.log', null],
    [{ path: '/l/a.log', name: '', log: true }, null],
    [{ path: '/l/a.log', name: 'a.log', log: 'yes' }, null],
    [{ path: 1, name: 'a.log', log: true }, null],
    [
      { path: '/l/a.log', name: 'a.log', log: true, lines: ['one', ''] },
      { path: '/l/a.log', name: 'a.log', log: true, lines: ['one', ''] },
    ],
    // Lines that are not all text are left out; the viewer reads them itself.
    [
      { path: '/l/a.log', name: 'a.log', log: true, lines: ['one', 2] },
      { path: '/l/a.log', name: 'a.log', log: true },
    ],
  ])('%j gives %j', (value, want) => expect(startFileOf(value)).toEqual(want));

  it('shows a log started on in the editor alone before it is open', () => {
    const doc = startDocument(new DocumentCounter(), { path: '/l/a.log', name: 'a.log', log: true });
    expect(doc.name).toBe('a.log');
    expect(effectiveViewMode('split', doc)).toBe('editor');
    const md = startDocument(new DocumentCounter(), { path: '/d/a.md', name: 'a.md', log: false });
    expect(effectiveViewMode('split', md)).toBe('split');
  });
});

describe('normalizePreferences', () => {
  it('keeps defaults for missing or invalid fields', () => {
    expect(normalizePreferences(null)).toEqual(defaultPreferences);
    expect(normalizePreferences({ theme: 'blue', fontSize: 'big', viewMode: 'x' })).toEqual(defaultPreferences);
  });

  it('clamps numbers into their ranges', () => {
    const prefs = normalizePreferences({ fontSize: 99, previewZoom: 13, split: 90, theme: 'light' });
    expect(prefs).toMatchObject({ fontSize: 32, previewZoom: 50, split: 75, theme: 'light' });
  });
});

describe('windowTitle', () => {
  const base = { id: 'document-1', path: '/d/notes.md', name: 'notes.md', modifiedNs: 1 };
  it.each([
    ['a clean document', { ...base, content: 'a', savedContent: 'a' }, 'notes.md \u2014 Tavlo'],
    ['an edited document', { ...base, content: 'ab', savedContent: 'a' }, '\u25CF notes.md \u2014 Tavlo'],
    ['a document gone from disk', { ...base, content: 'a', savedContent: 'a', missing: true }, '\u25CF notes.md \u2014 Tavlo'],
    [
      'a log with unsaved edits',
      { ...base, path: '/d/app.log', name: 'app.log', content: '', savedContent: '', log: { dirty: true } as never },
      '\u25CF app.log \u2014 Tavlo',
    ],
  ])('names %s', (_, doc, want) => {
    expect(windowTitle(doc)).toBe(want);
  });
  it('is the application name without a document', () => expect(windowTitle(undefined)).toBe('Tavlo'));
});
