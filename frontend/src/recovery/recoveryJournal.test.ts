import { describe, expect, it } from 'vitest';
import type { RecoveredDocumentRecord } from '../bridge/records';
import type { EditorDocument } from '../shell/documents';
import { RecoveryJournal, type JournalIO } from './recoveryJournal';

/** Timers that run only when the test moves the clock. */
class Clock {
  now = 0;
  private next = 1;
  private readonly due = new Map<number, { at: number; fn: () => void }>();
  readonly timers = {
    set: (fn: () => void, ms: number) => {
      const id = this.next++;
      this.due.set(id, { at: this.now + ms, fn });
      return id;
    },
    clear: (id: number) => void this.due.delete(id),
    now: () => this.now,
  };
  /** Moves time on by ms, running what falls due and letting promises settle between. */
  async advance(ms: number): Promise<void> {
    const end = this.now + ms;
    for (;;) {
      await settle();
      const first = [...this.due].sort((a, b) => a[1].at - b[1].at)[0];
      if (!first || first[1].at > end) break;
      this.due.delete(first[0]);
      this.now = first[1].at;
      first[1].fn();
    }
    this.now = end;
    await settle();
  }
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

/** The host's side: what the journal holds, by key, and when each write landed. */
class FakeHost implements JournalIO {
  readonly held = new Map<string, RecoveredDocumentRecord>();
  readonly log: string[] = [];
  failWith: string | null = null;
  /** Writes wait for release() when set. */
  gate: Promise<void> | null = null;
  constructor(private readonly clock: Clock) {}
  async write(entry: RecoveredDocumentRecord): Promise<null> {
    if (this.gate) await this.gate;
    if (this.failWith !== null) throw this.failWith;
    this.held.set(entry.key, entry);
    this.log.push(`${this.clock.now} write ${entry.text}`);
    return null;
  }
  async drop(key: string): Promise<null> {
    if (this.failWith !== null) throw this.failWith;
    this.held.delete(key);
    this.log.push(`${this.clock.now} drop`);
    return null;
  }
  texts(): string[] {
    return [...this.held.values()].map((e) => e.text).sort();
  }
}

function doc(id: string, content: string, saved = '', path = ''): EditorDocument {
  return { id, path, name: `${id}.md`, content, savedContent: saved, modifiedNs: 0 };
}

function setup() {
  const clock = new Clock();
  const host = new FakeHost(clock);
  const errors: string[] = [];
  const journal = new RecoveryJournal(host, () => ({ line: 2, column: 5 }), (m) => errors.push(m), 300, clock.timers);
  return { clock, host, errors, journal };
}

describe('RecoveryJournal', () => {
  it('writes an unsaved document a moment after it changed, and never a saved one or a log', async () => {
    const { clock, host, journal } = setup();
    const log: EditorDocument = { ...doc('l', ''), path: '/x.log', log: { dirty: true } as EditorDocument['log'] };
    journal.observe([doc('a', 'typed'), doc('b', 'same', 'same', '/b.md'), log]);
    await clock.advance(299);
    expect(host.held.size).toBe(0);
    await clock.advance(1);
    expect(host.texts()).toEqual(['typed']);
    const entry = [...host.held.values()][0];
    expect(entry).toMatchObject({ name: 'a.md', path: '', line: 2, column: 5, tab: 0 });
    expect(entry.key).toMatch(/^[0-9a-f]{32}$/);
  });

  it('keeps writing while typing goes on, so nothing older than the delay is missing', async () => {
    const { clock, host, journal } = setup();
    let text = '';
    for (let i = 0; i < 40; i++) {
      text += 'k';
      journal.observe([doc('a', text)]);
      await clock.advance(50);
      // Whatever was typed 400 ms ago is held by now.
      const typedBy = text.length - 8;
      if (typedBy > 0) expect(host.texts()[0]?.length ?? 0).toBeGreaterThanOrEqual(typedBy);
    }
    await clock.advance(300);
    expect(host.texts()).toEqual([text]);
    expect(new Set([...host.held.keys()]).size).toBe(1);
  });

  it('drops the entry at once when the document is saved or closed, and keeps one key per document', async () => {
    const { clock, host, journal } = setup();
    journal.observe([doc('a', 'one'), doc('b', 'two')]);
    await clock.advance(300);
    const keyOfA = [...host.held].find(([, e]) => e.text === 'one')?.[0];
    journal.observe([doc('a', 'one more'), doc('b', 'two')]);
    await clock.advance(300);
    expect(host.held.get(keyOfA ?? '')?.text).toBe('one more');
    // Saved: clean now; closed: gone. Neither waits for the delay.
    journal.observe([doc('a', 'one more', 'one more', '/a.md')]);
    await clock.advance(0);
    expect(host.held.size).toBe(0);
  });

  it('runs one write at a time and sends what changed meanwhile next', async () => {
    const { clock, host, journal } = setup();
    let release = () => undefined as void;
    host.gate = new Promise<void>((resolve) => (release = resolve));
    journal.observe([doc('a', 'first')]);
    await clock.advance(300);
    journal.observe([doc('a', 'second')]);
    await clock.advance(1000);
    expect(host.held.size).toBe(0);
    host.gate = null;
    release();
    await clock.advance(300);
    expect(host.log.map((l) => l.split(' ').slice(1).join(' '))).toEqual(['write first', 'write second']);
  });

  it('says once that it cannot write, and writes again when the host can', async () => {
    const { clock, host, errors, journal } = setup();
    host.failWith = 'create /state: Permission denied';
    journal.observe([doc('a', 'x')]);
    await clock.advance(300);
    journal.observe([doc('a', 'xy')]);
    await clock.advance(6000);
    expect(errors).toEqual(['create /state: Permission denied']);
    host.failWith = null;
    journal.observe([doc('a', 'xyz')]);
    await clock.advance(6000);
    expect(host.texts()).toEqual(['xyz']);
  });

  it('flush writes at once and resolves when the host holds it', async () => {
    const { host, journal } = setup();
    journal.observe([doc('a', 'just typed')]);
    await journal.flush();
    expect(host.texts()).toEqual(['just typed']);
  });

  it('leaves an adopted document alone until it changes, then writes and drops it under its old key', async () => {
    const { clock, host, journal } = setup();
    const recovered = doc('r', 'from before');
    journal.adopt(recovered, 'feedbeef', 0);
    journal.observe([recovered]);
    await clock.advance(1000);
    expect(host.log).toEqual([]);
    journal.observe([{ ...recovered, content: 'from before, and more' }]);
    await clock.advance(300);
    expect(host.held.get('feedbeef')?.text).toBe('from before, and more');
    journal.observe([]);
    await clock.advance(0);
    expect(host.held.size).toBe(0);
  });
});
