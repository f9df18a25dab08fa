import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MarkdownFile, Preferences } from '../bridge/records';
import { DocumentLifecycle, type RunningLogSave } from './documentLifecycle';
import { defaultPreferences, isDirty, startDocument, type EditorDocument, type StartFile } from './documents';

type Handler = (...args: unknown[]) => unknown;

/** A shell and a host double: the lifecycle's state lives in plain variables. */
function setUp(host: Record<string, Handler> = {}, startFile: StartFile | null = null) {
  const calls: unknown[][] = [];
  const fakeWindow: Record<string, unknown> = { setTimeout: (fn: () => void) => (fn(), 0) };
  for (const [name, fn] of Object.entries(host)) {
    fakeWindow[name] = (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve(fn(...args));
    };
  }
  for (const name of ['SetDirty', 'CloseLog', 'CloseAfterSave']) {
    fakeWindow[name] ??= (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve(null);
    };
  }
  (globalThis as unknown as { window: unknown }).window = fakeWindow;

  let docs: EditorDocument[] = [];
  let active = '';
  let status = '';
  let running: RunningLogSave | null = null;
  const prefs: Preferences = { ...defaultPreferences };
  const lifecycle = new DocumentLifecycle({
    documents: () => docs,
    setDocuments: (update) => {
      docs = update(docs);
    },
    activeId: () => active,
    activate: (id) => {
      active = id;
    },
    preferences: () => prefs,
    setStatus: (m) => {
      status = m;
    },
    setRunningSave: (save) => {
      running = typeof save === 'function' ? save(running) : save;
    },
    activeLogViewer: () => null,
    mounted: () => true,
  });
  const start = startDocument(lifecycle.counter, startFile);
  docs = [start];
  active = start.id;
  return {
    lifecycle,
    calls,
    prefs,
    docs: () => docs,
    active: () => active,
    status: () => status,
    running: () => running,
    setContent: (id: string, content: string) => {
      docs = docs.map((d) => (d.id === id ? { ...d, content } : d));
    },
    setModified: (id: string, modifiedNs: number) => {
      docs = docs.map((d) => (d.id === id ? { ...d, modifiedNs } : d));
    },
    setDocs: (next: EditorDocument[]) => {
      docs = next;
    },
  };
}

const file = (path: string, content = 'text'): MarkdownFile => ({
  path,
  name: path.split('/').pop() ?? '',
  content,
  modifiedNs: 10,
});

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe('opening documents', () => {
  let t: ReturnType<typeof setUp>;
  beforeEach(() => {
    t = setUp();
  });

  it('lets the initial document replace the untouched start document', async () => {
    await t.lifecycle.openDocument(file('/a/readme.md'), true);
    expect(t.docs().map((d) => d.name)).toEqual(['readme.md']);
    expect(t.active()).toBe(t.docs()[0].id);
  });

  it('keeps the start document when it is not the only one', async () => {
    t.lifecycle.newDocument();
    await t.lifecycle.openDocument(file('/a/readme.md'), true);
    expect(t.docs().map((d) => d.name)).toEqual(['Untitled-1.md', 'Untitled-2.md', 'readme.md']);
  });

  it('only activates a file that is already open, whatever the letter case', async () => {
    await t.lifecycle.openDocument(file('/a/Readme.md'));
    const first = t.active();
    t.lifecycle.newDocument();
    await t.lifecycle.openDocument(file('/A/README.MD'));
    expect(t.docs()).toHaveLength(3);
    expect(t.active()).toBe(first);
  });

  it('opens a dropped file as a dirty document without a path', async () => {
    await t.lifecycle.openDocument({ path: '', name: 'drop.md', content: 'dropped', modifiedNs: 0 });
    const doc = t.docs().at(-1)!;
    expect(doc).toMatchObject({ path: '', name: 'drop.md', content: 'dropped', savedContent: '' });
  });

  it('opens a log through the host and keeps its handle record', async () => {
    const info = { handle: 7, path: '/l/app.log', name: 'app.log', size: 10, modifiedNs: 1, revision: 1, dirty: false };
    t = setUp({ OpenLog: () => info });
    await t.lifecycle.openDocument({ path: '/l/app.log', name: 'app.log', content: '', modifiedNs: 1 });
    expect(t.docs().at(-1)!.log).toEqual(info);
  });

  describe('the start document named after the file the window was started on', () => {
    const info = { handle: 3, path: '/l/app.log', name: 'app.log', size: 10, modifiedNs: 1, revision: 1, dirty: false };
    const log = { path: '/l/app.log', name: 'app.log', content: '', modifiedNs: 1 };
    const startLog: StartFile = { path: '/l/app.log', name: 'app.log', log: true };
    it.each<{ name: string; host: Record<string, Handler>; want: { name: string; log: boolean }[] }>([
      {
        name: 'is replaced by the file once it is read',
        host: { GetInitialFile: () => log, OpenLog: () => info },
        want: [{ name: 'app.log', log: true }],
      },
      {
        name: 'goes back to its untitled name when the file cannot be opened',
        host: { GetInitialFile: () => log, OpenLog: () => Promise.reject('open "/l/app.log": no such file') },
        want: [{ name: 'Untitled-1.md', log: false }],
      },
      {
        name: 'goes back to its untitled name when the host has no file after all',
        host: { GetInitialFile: () => null },
        want: [{ name: 'Untitled-1.md', log: false }],
      },
    ])('$name', async ({ host, want }) => {
      t = setUp(host, startLog);
      expect(t.docs()[0].name).toBe('app.log');
      await t.lifecycle.openInitial();
      expect(t.docs().map((d) => ({ name: d.name, log: d.log !== undefined }))).toEqual(want);
      expect(t.docs().some((d) => d.opening)).toBe(false);
    });

    it('keeps text typed into it meanwhile, under its untitled name', async () => {
      t = setUp({ GetInitialFile: () => ({ ...log, path: '/d/notes.md', name: 'notes.md', content: '# N' }) }, {
        path: '/d/notes.md',
        name: 'notes.md',
        log: false,
      });
      t.setContent(t.docs()[0].id, 'typed');
      await t.lifecycle.openInitial();
      expect(t.docs().map((d) => [d.name, d.content])).toEqual([
        ['Untitled-1.md', 'typed'],
        ['notes.md', '# N'],
      ]);
    });
  });

  it('reports a failed log open in the status line and adds no tab', async () => {
    t = setUp({ OpenLog: () => Promise.reject('open "/l/app.log": no such file') });
    t.lifecycle.open({ path: '/l/app.log', name: 'app.log', content: '', modifiedNs: 1 });
    await new Promise((r) => setTimeout(r, 0));
    expect(t.status()).toBe('open "/l/app.log": no such file');
    expect(t.docs()).toHaveLength(1);
  });

  it('opens a path once when two opens of it overlap', async () => {
    let release!: () => void;
    const info = { handle: 7, path: '/l/app.log', name: 'app.log', size: 10, modifiedNs: 1, revision: 1, dirty: false };
    t = setUp({ OpenLog: () => new Promise((resolve) => (release = () => resolve(info))) });
    const log = { path: '/l/app.log', name: 'app.log', content: '', modifiedNs: 1 };
    const first = t.lifecycle.openDocument(log);
    const second = t.lifecycle.openDocument({ ...log });
    release();
    await Promise.all([first, second]);
    expect(t.docs().filter((d) => d.path === '/l/app.log')).toHaveLength(1);
    expect(t.calls.filter((c) => c[0] === 'OpenLog')).toHaveLength(1);
  });

  it('several logs dropped on the page give one message and one open dialog', async () => {
    t = setUp({ OpenFile: () => null });
    const named = (name: string) => ({ name, text: async () => 'text' }) as unknown as File;
    await t.lifecycle.handleDroppedFiles([named('a.log'), named('b.LOG'), named('c.log')]);
    expect(t.calls.filter((c) => c[0] === 'OpenFile')).toHaveLength(1);
    expect(t.status()).toBe('Select the dropped log in the file dialog');
  });

  it('asks for the file of a dropped log and shows errors of drops', async () => {
    t = setUp({ OpenFile: () => null });
    t.lifecycle.handleDrop({ kind: 'log' });
    expect(t.status()).toBe('Select the dropped log in the file dialog');
    t.lifecycle.handleDrop({ kind: 'error', message: 'too large' });
    expect(t.status()).toBe('too large');
  });
});

describe('saving and closing', () => {
  it('saves an unsaved document through the dialog and takes over the written record', async () => {
    const t = setUp({ SaveFileAs: (content) => ({ ...file('/d/new.md'), content }) });
    const id = t.active();
    t.setContent(id, 'hello');
    expect(await t.lifecycle.save(id, false)).toBe(true);
    expect(t.docs()[0]).toMatchObject({ path: '/d/new.md', name: 'new.md', content: 'hello', savedContent: 'hello', modifiedNs: 10 });
    expect(t.status()).toBe('Saved new.md');
  });

  it('keeps text typed while the save was on its way, and stays dirty', async () => {
    let id = '';
    const t: ReturnType<typeof setUp> = setUp({
      SaveFile: (_path, content) => {
        // The user types on while the host writes.
        t.setContent(id, 'saved text and more');
        return { ...file('/d/a.md'), content };
      },
    });
    await t.lifecycle.openDocument(file('/d/a.md', 'old'));
    id = t.active();
    t.setContent(id, 'saved text');
    expect(await t.lifecycle.save(id, false)).toBe(true);
    const doc = t.docs().find((d) => d.id === id)!;
    expect(doc.content).toBe('saved text and more');
    expect(doc.savedContent).toBe('saved text');
    expect(isDirty(doc)).toBe(true);
  });

  it('asks before saving over a file another program changed, even after the reload was declined', async () => {
    let overwrite = false;
    const t = setUp({
      CheckFile: () => ({ exists: true, modifiedNs: 20 }),
      ConfirmReload: () => false,
      ConfirmOverwrite: () => overwrite,
      SaveFile: (_path, content) => ({ ...file('/d/a.md'), content, modifiedNs: 30 }),
    });
    await t.lifecycle.openDocument(file('/d/a.md', 'mine'));
    const id = t.active();
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    t.setContent(id, 'mine, edited');

    expect(await t.lifecycle.save(id, false)).toBe(false);
    expect(t.calls.some((c) => c[0] === 'SaveFile')).toBe(false);
    expect(t.status()).toBe('Not saved: a.md was changed by another application');

    overwrite = true;
    expect(await t.lifecycle.save(id, false)).toBe(true);
    expect(t.calls.filter((c) => c[0] === 'ConfirmOverwrite')).toHaveLength(2);
  });

  it('saves without a question while the file is as the document left it', async () => {
    const t = setUp({
      CheckFile: () => ({ exists: true, modifiedNs: 10 }),
      SaveFile: (_path, content) => ({ ...file('/d/a.md'), content }),
    });
    await t.lifecycle.openDocument(file('/d/a.md', 'mine'));
    expect(await t.lifecycle.save(t.active(), false)).toBe(true);
    expect(t.calls.some((c) => c[0] === 'ConfirmOverwrite')).toBe(false);
  });

  it('treats a cancelled dialog as no save and no message', async () => {
    const t = setUp({ SaveFileAs: () => null });
    expect(await t.lifecycle.save(t.active(), true)).toBe(false);
    expect(t.status()).toBe('');
  });

  it('puts a failed save in the status line', async () => {
    const t = setUp({ SaveFile: () => Promise.reject('write "/a.md": denied') });
    await t.lifecycle.openDocument(file('/a.md'));
    expect(await t.lifecycle.save(t.active(), false)).toBe(false);
    expect(t.status()).toBe('write "/a.md": denied');
  });

  it('polls a log save to the end and reports progress on the way', async () => {
    const info = { handle: 3, path: '/l/a.log', name: 'a.log', size: 10, modifiedNs: 1, revision: 1, dirty: true };
    const polls = [
      { done: false, written: 1, total: 3 },
      { done: true, written: 3, total: 3, info: { ...info, dirty: false, modifiedNs: 99 } },
    ];
    const t = setUp({ OpenLog: () => info, StartLogSave: () => 42, PollLogSave: () => polls.shift() });
    (globalThis as unknown as { window: Record<string, unknown> }).window.setTimeout = (fn: () => void) => setTimeout(fn, 0);
    await t.lifecycle.openDocument({ path: '/l/a.log', name: 'a.log', content: '', modifiedNs: 1 });
    expect(await t.lifecycle.save(t.active(), false)).toBe(true);
    expect(t.calls.filter((c) => c[0] === 'StartLogSave')).toEqual([['StartLogSave', 3, '']]);
    expect(t.docs().at(-1)!.log).toMatchObject({ dirty: false, modifiedNs: 99 });
    expect(t.status()).toBe('Saved a.log');
    expect(t.running()).toBeNull();
  });

  it('fails a finished log save without its record', async () => {
    const info = { handle: 3, path: '/l/a.log', name: 'a.log', size: 10, modifiedNs: 1, revision: 1, dirty: true };
    const t = setUp({ OpenLog: () => info, StartLogSave: () => 42, PollLogSave: () => ({ done: true, written: 0, total: 0 }) });
    await t.lifecycle.openDocument({ path: '/l/a.log', name: 'a.log', content: '', modifiedNs: 1 });
    expect(await t.lifecycle.save(t.active(), false)).toBe(false);
    expect(t.status()).toBe('Saved log metadata is missing');
  });

  it('a refused log save says why in a message box as well as the status line', async () => {
    const info = { handle: 3, path: '/l/a.log', name: 'a.log', size: 10, modifiedNs: 1, revision: 1, dirty: true };
    const refusal = 'log changed outside the editor; reopen it before saving';
    const t = setUp({ OpenLog: () => info, StartLogSave: () => Promise.reject(refusal), ShowSaveError: () => null });
    await t.lifecycle.openDocument({ path: '/l/a.log', name: 'a.log', content: '', modifiedNs: 1 });
    expect(await t.lifecycle.save(t.active(), false)).toBe(false);
    expect(t.status()).toBe(refusal);
    expect(t.calls.filter((c) => c[0] === 'ShowSaveError')).toEqual([['ShowSaveError', 'a.log', refusal]]);
  });

  it('the quit question\'s Save during a running log save waits for that save and then closes', async () => {
    const info = { handle: 3, path: '/l/a.log', name: 'a.log', size: 10, modifiedNs: 1, revision: 1, dirty: true };
    let finish!: () => void;
    const finished = new Promise<void>((resolve) => (finish = resolve));
    const t = setUp({
      OpenLog: () => info,
      StartLogSave: () => 42,
      PollLogSave: async () => {
        await finished;
        return { done: true, written: 10, total: 10, info: { ...info, dirty: false } };
      },
    });
    await t.lifecycle.openDocument({ path: '/l/a.log', name: 'a.log', content: '', modifiedNs: 1 });
    const first = t.lifecycle.save(t.active(), false);
    const closing = t.lifecycle.saveAndClose();
    finish();
    expect(await first).toBe(true);
    await closing;
    expect(t.calls.filter((c) => c[0] === 'StartLogSave')).toHaveLength(1);
    expect(t.calls.some((c) => c[0] === 'CloseAfterSave')).toBe(true);
  });

  it('closing the only tab leaves a new untitled document', async () => {
    const t = setUp();
    await t.lifecycle.close(t.active());
    expect(t.docs().map((d) => d.name)).toEqual(['Untitled-2.md']);
    expect(t.active()).toBe(t.docs()[0].id);
  });

  it('keeps a dirty document when closing is cancelled', async () => {
    const t = setUp({ ConfirmCloseDocument: () => 'cancel' });
    t.setContent(t.active(), 'unsaved');
    await t.lifecycle.close(t.active());
    expect(t.docs()).toHaveLength(1);
    expect(t.docs()[0].content).toBe('unsaved');
  });

  it.each<[string, 'save' | 'discard', unknown, number, string[]]>([
    ['Save writes an untitled document through Save As, then closes it', 'save', file('/d/new.md', 'unsaved'), 0,
      ['ConfirmCloseDocument', 'SaveFileAs']],
    ['a Save As that is cancelled keeps the tab', 'save', null, 1, ['ConfirmCloseDocument', 'SaveFileAs']],
    ["Don't Save closes without writing", 'discard', null, 0, ['ConfirmCloseDocument']],
  ])('%s', async (_name, answer, saved, left, calls) => {
    const t = setUp({ ConfirmCloseDocument: () => answer, SaveFileAs: () => saved });
    const other = t.lifecycle.counter.newDocument();
    t.setDocs([...t.docs(), other]);
    const id = t.docs()[0].id;
    t.setContent(id, 'unsaved');
    await t.lifecycle.close(id);
    expect(t.docs().filter((d) => d.id === id)).toHaveLength(left);
    expect(t.calls.map((c) => c[0]).filter((n) => n !== 'SetDirty')).toEqual(calls);
  });

  it('activates the neighbour at the closed position', async () => {
    const t = setUp();
    t.lifecycle.newDocument();
    t.lifecycle.newDocument();
    const [, second, third] = t.docs();
    t.lifecycle.close(second.id);
    await Promise.resolve();
    // The active document was the third one, which stays active.
    expect(t.active()).toBe(third.id);
    await t.lifecycle.close(third.id);
    expect(t.active()).toBe(t.docs()[0].id);
  });

  it('stops save-before-close at the first cancelled save and keeps the window open', async () => {
    const t = setUp({ SaveFileAs: () => null });
    t.setContent(t.active(), 'one');
    t.lifecycle.newDocument();
    t.setContent(t.active(), 'two');
    await t.lifecycle.saveAndClose();
    expect(t.calls.filter((c) => c[0] === 'SaveFileAs')).toHaveLength(1);
    expect(t.calls.some((c) => c[0] === 'CloseAfterSave')).toBe(false);
  });

  it('closes the window once every dirty document is saved', async () => {
    const t = setUp({ SaveFileAs: (content) => ({ ...file('/d/x.md'), content }) });
    t.setContent(t.active(), 'one');
    await t.lifecycle.saveAndClose();
    expect(t.calls.map((c) => c[0])).toEqual(['SaveFileAs', 'CloseAfterSave']);
  });
});

describe('external changes', () => {
  it('declining the reload keeps the text and takes over the new time', async () => {
    const t = setUp({ CheckFile: () => ({ exists: true, modifiedNs: 20 }), ConfirmReload: () => false });
    await t.lifecycle.openDocument(file('/a.md', 'mine'));
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.docs().at(-1)).toMatchObject({ content: 'mine', modifiedNs: 20 });
  });

  it('asks a document with changes of its own the question that says they will be lost', async () => {
    const t = setUp({
      CheckFile: () => ({ exists: true, modifiedNs: 20 }),
      ConfirmReload: () => false,
      ConfirmReloadChanged: () => false,
    });
    await t.lifecycle.openDocument(file('/a.md', 'mine'));
    await t.lifecycle.openDocument(file('/b.md', 'theirs'));
    t.setContent(t.active(), 'edited');
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    const asked = t.calls.filter((c) => String(c[0]).startsWith('ConfirmReload'));
    expect(asked.sort()).toEqual([['ConfirmReload', 'a.md'], ['ConfirmReloadChanged', 'b.md']]);
  });

  it('auto-reload keeps unsaved edits and does not ask', async () => {
    const t = setUp({ CheckFile: () => ({ exists: true, modifiedNs: 20 }), ReadFile: () => file('/a.md', 'disk') });
    t.prefs.autoReloadExternalChanges = true;
    await t.lifecycle.openDocument(file('/a.md', 'mine'));
    t.setContent(t.active(), 'edited');
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.docs().at(-1)).toMatchObject({ content: 'edited', modifiedNs: 20 });
    expect(t.calls.some((c) => c[0] === 'ConfirmReload' || c[0] === 'ReadFile')).toBe(false);
  });

  it('auto-reload replaces a clean document with the file', async () => {
    const t = setUp({ CheckFile: () => ({ exists: true, modifiedNs: 20 }), ReadFile: () => ({ ...file('/a.md', 'disk'), modifiedNs: 20 }) });
    t.prefs.autoReloadExternalChanges = true;
    await t.lifecycle.openDocument(file('/a.md', 'mine'));
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.docs().at(-1)).toMatchObject({ content: 'disk', savedContent: 'disk', modifiedNs: 20 });
  });

  it('does not handle the same change again until 1500 ms after the last handling ended', async () => {
    const timers: { fn: () => void; ms: number }[] = [];
    const t = setUp({ CheckFile: () => ({ exists: true, modifiedNs: 20 }), ConfirmReload: () => false });
    (window as unknown as { setTimeout: unknown }).setTimeout = (fn: () => void, ms: number) => timers.push({ fn, ms });
    await t.lifecycle.openDocument(file('/a.md', 'mine'));
    const id = t.active();
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.calls.filter((c) => c[0] === 'ConfirmReload')).toHaveLength(1);
    expect(timers.map((x) => x.ms)).toEqual([1500]);

    // The file changes again before the tail is over: the poll leaves it alone…
    t.setModified(id, 10);
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.calls.filter((c) => c[0] === 'ConfirmReload')).toHaveLength(1);
    // …and asks once the tail has passed.
    timers.shift()!.fn();
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.calls.filter((c) => c[0] === 'ConfirmReload')).toHaveLength(2);
  });

  it('marks a deleted file as unsaved instead of asking to reload it, and asks before closing it', async () => {
    let exists = false;
    const t = setUp({
      CheckFile: () => ({ exists, modifiedNs: exists ? 10 : 0 }),
      ConfirmReload: () => true,
      ConfirmCloseDocument: () => 'cancel',
    });
    await t.lifecycle.openDocument(file('/a.md', 'mine'));
    const id = t.active();
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.calls.some((c) => c[0] === 'ConfirmReload')).toBe(false);
    expect(t.docs().find((d) => d.id === id)).toMatchObject({ missing: true, content: 'mine' });
    expect(isDirty(t.docs().find((d) => d.id === id)!)).toBe(true);
    await t.lifecycle.close(id);
    expect(t.calls.some((c) => c[0] === 'ConfirmCloseDocument')).toBe(true);
    expect(t.docs().some((d) => d.id === id)).toBe(true);

    // The file back in place: the mark goes.
    exists = true;
    t.lifecycle.pollExternalChanges();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.docs().find((d) => d.id === id)!.missing).toBe(false);
    expect(isDirty(t.docs().find((d) => d.id === id)!)).toBe(false);
  });
});
