import { describe, expect, it } from 'vitest';
import type { MarkdownFile, RecoveredDocumentRecord } from '../bridge/records';
import { DocumentCounter, isDirty, type EditorDocument } from '../shell/documents';
import { recoveredTab, restoreRecovered, withRecoveredTabs } from './restore';

function entry(over: Partial<RecoveredDocumentRecord>): RecoveredDocumentRecord {
  return { key: 'k1', path: '', name: 'Untitled-3.md', text: 'kept text', modifiedNs: 0, line: 4, column: 2, tab: 0, ...over };
}

const disk = new Map<string, MarkdownFile>([
  ['/n/a.md', { path: '/n/a.md', name: 'a.md', content: 'on disk', modifiedNs: 500 }],
]);
const readFile = (path: string) => {
  const file = disk.get(path);
  return file ? Promise.resolve(file) : Promise.reject('open: No such file or directory');
};

describe('recoveredTab', () => {
  const cases: { name: string; entry: RecoveredDocumentRecord; want: Partial<EditorDocument> }[] = [
    { name: 'untitled', entry: entry({}), want: { path: '', name: 'Untitled-3.md', savedContent: '', content: 'kept text' } },
    {
      name: 'a file as it was',
      entry: entry({ path: '/n/a.md', name: 'a.md', modifiedNs: 500 }),
      want: { path: '/n/a.md', savedContent: 'on disk', modifiedNs: 500, savedModifiedNs: 500 },
    },
    {
      name: 'a file changed on disk since: times that cannot match',
      entry: entry({ path: '/n/a.md', name: 'a.md', modifiedNs: 400, changed: true }),
      want: { path: '/n/a.md', savedContent: 'on disk', modifiedNs: -1, savedModifiedNs: -1 },
    },
    {
      name: 'a file deleted since',
      entry: entry({ path: '/n/gone.md', name: 'gone.md', modifiedNs: 400 }),
      want: { path: '/n/gone.md', missing: true, savedContent: '' },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const tab = await recoveredTab(c.entry, new DocumentCounter(), readFile);
      expect(tab).toMatchObject({ ...c.want, content: 'kept text', recovered: true });
      expect(tab && isDirty(tab)).toBe(true);
    });
  }
});

it('recovers nothing from a file that holds the text already (saved just before the end)', async () => {
  const entry1 = entry({ path: '/n/a.md', name: 'a.md', text: 'on disk', modifiedNs: 400, changed: true });
  expect(await recoveredTab(entry1, new DocumentCounter(), readFile)).toBeNull();
});

describe('withRecoveredTabs', () => {
  const counter = new DocumentCounter();
  const start = counter.newDocument();
  const recovered = (path: string, text: string): EditorDocument => ({
    ...counter.newDocument(),
    path,
    content: text,
    savedContent: 'disk',
    recovered: true,
  });

  it('takes the untouched start document’s place', () => {
    const r = recovered('', 'lost');
    expect(withRecoveredTabs([start], [r]).docs).toEqual([r]);
    const typed = { ...start, content: 'typed now' };
    expect(withRecoveredTabs([typed], [r]).docs).toEqual([typed, r]);
  });

  it('gives a clean tab of the same file the recovered text, and never hides a tab with changes of its own', () => {
    const opened: EditorDocument = { ...counter.newDocument(), path: '/n/A.md', name: 'A.md', content: 'disk', savedContent: 'disk' };
    const r = recovered('/n/a.md', 'unsaved');
    const { docs, placed } = withRecoveredTabs([opened], [r]);
    expect(docs).toHaveLength(1);
    expect(docs[0]).toMatchObject({ id: opened.id, content: 'unsaved', recovered: true });
    expect(placed[0]).toBe(docs[0]);
    const edited = { ...opened, content: 'other edits' };
    expect(withRecoveredTabs([edited], [r]).docs).toEqual([edited, r]);
  });
});

describe('restoreRecovered', () => {
  it('opens the entries as tabs, places the cursor and hands each to the journal under its key', async () => {
    const counter = new DocumentCounter();
    let docs: EditorDocument[] = [counter.newDocument()];
    const starts: string[] = [];
    const adopted: string[] = [];
    const discarded: string[] = [];
    const placed = await restoreRecovered({
      counter,
      entries: () =>
        Promise.resolve([
          entry({ key: 'one' }),
          entry({ key: 'saved', path: '/n/a.md', name: 'a.md', text: 'on disk' }),
          entry({ key: 'two', path: '/n/a.md', name: 'a.md', line: 9, column: 1 }),
        ]),
      readFile,
      documents: () => docs,
      setDocuments: (update) => (docs = update(docs)),
      startAt: (id, p) => starts.push(`${id}@${p.line}:${p.column}`),
      adopt: (doc, key, tab) => adopted.push(`${key}=${doc.id}#${tab}`),
      discard: (key) => discarded.push(key),
    });
    expect(discarded).toEqual(['saved']);
    expect(docs.map((d) => d.content)).toEqual(['kept text', 'kept text']);
    expect(placed).toEqual(docs);
    expect(starts).toEqual([`${docs[0].id}@4:2`, `${docs[1].id}@9:1`]);
    expect(adopted).toEqual([`one=${docs[0].id}#0`, `two=${docs[1].id}#1`]);
  });

  it('opens nothing when the host has nothing or fails', async () => {
    const counter = new DocumentCounter();
    const docs = [counter.newDocument()];
    const access = {
      counter,
      readFile,
      documents: () => docs,
      setDocuments: () => {
        throw new Error('not expected');
      },
      startAt: () => undefined,
      adopt: () => undefined,
      discard: () => undefined,
    };
    expect(await restoreRecovered({ ...access, entries: () => Promise.resolve([]) })).toEqual([]);
    expect(await restoreRecovered({ ...access, entries: () => Promise.reject('GetRecoveredDocuments is not available') })).toEqual([]);
  });
});
