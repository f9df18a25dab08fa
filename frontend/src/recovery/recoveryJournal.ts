// Keeps the host's recovery journal in step with the unsaved documents: a
// document with changes is written a moment after it changed (and again while
// typing goes on, so that nothing older than about a second is ever missing),
// and its entry is dropped once it is saved or closed. One write runs at a
// time; whatever changed meanwhile goes in the next.
import type { RecoveredDocumentRecord } from '../bridge/records';
import { isDirty, isLogDocument, type EditorDocument } from '../shell/documents';

export interface JournalIO {
  write(entry: RecoveredDocumentRecord): Promise<unknown>;
  drop(key: string): Promise<unknown>;
}

export interface Cursor {
  line: number;
  column: number;
}

interface Timers {
  set(fn: () => void, ms: number): number;
  clear(handle: number): void;
}

const browserTimers: Timers = {
  set: (fn, ms) => window.setTimeout(fn, ms),
  clear: (handle) => window.clearTimeout(handle),
};

/** What an entry holds, to tell whether the document has moved on since. */
interface Held {
  key: string;
  content: string;
  path: string;
  name: string;
  tab: number;
}

/** Whether the journal keeps a document: Markdown with changes that exist only here. */
export function journaled(doc: EditorDocument): boolean {
  return !isLogDocument(doc) && isDirty(doc);
}

/** A key nobody else uses: 32 hex digits from the system's random source. */
export function newRecoveryKey(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export class RecoveryJournal {
  private readonly keys = new Map<string, string>();
  private readonly held = new Map<string, Held>();
  private docs: readonly EditorDocument[] = [];
  private timer: number | undefined;
  private running: Promise<void> | null = null;
  private failing = false;

  /**
   * `delayMs` is how long a change may wait for its write. Writes never
   * overlap, so while typing goes on a key is kept at most two writes and
   * one delay after it was typed.
   */
  constructor(
    private readonly io: JournalIO,
    private readonly cursorOf: (docId: string) => Cursor | undefined,
    private readonly onError: (message: string) => void,
    private readonly delayMs = 250,
    private readonly timers: Timers = browserTimers,
  ) {}

  /** A document that came back from the journal keeps its entry (and key) as it is. */
  adopt(doc: EditorDocument, key: string, tab: number): void {
    this.keys.set(doc.id, key);
    this.held.set(doc.id, { key, content: doc.content, path: doc.path, name: doc.name, tab });
  }

  /** Takes the documents as they are now; writes follow on their own. */
  observe(docs: readonly EditorDocument[]): void {
    this.docs = docs;
    const { writes, drops } = this.pending();
    // A closed or saved document leaves the journal at once: nothing must come back that the user let go.
    if (drops.length > 0) void this.flush();
    else if (writes.length > 0) this.schedule();
  }

  /** Writes everything pending now; resolves once the journal holds it. */
  async flush(): Promise<void> {
    if (this.timer !== undefined) {
      this.timers.clear(this.timer);
      this.timer = undefined;
    }
    while (this.running) await this.running;
    const { writes, drops } = this.pending();
    if (writes.length === 0 && drops.length === 0) return;
    this.running = this.run(writes, drops);
    try {
      await this.running;
    } finally {
      this.running = null;
    }
    if (this.pendingCount() > 0) this.schedule();
  }

  private schedule(): void {
    if (this.timer !== undefined || this.running) return;
    // After a failure, try again in a while rather than at every key.
    const wait = this.failing ? 2000 : this.delayMs;
    this.timer = this.timers.set(() => {
      this.timer = undefined;
      void this.flush();
    }, wait);
  }

  private pendingCount(): number {
    const { writes, drops } = this.pending();
    return writes.length + drops.length;
  }

  private pending(): { writes: { doc: EditorDocument; tab: number }[]; drops: [string, Held][] } {
    const writes: { doc: EditorDocument; tab: number }[] = [];
    const keep = new Set<string>();
    this.docs.forEach((doc, tab) => {
      if (!journaled(doc)) return;
      keep.add(doc.id);
      const held = this.held.get(doc.id);
      if (held && held.content === doc.content && held.path === doc.path && held.name === doc.name && held.tab === tab) {
        return;
      }
      writes.push({ doc, tab });
    });
    const drops = [...this.held].filter(([id]) => !keep.has(id));
    return { writes, drops };
  }

  private async run(writes: { doc: EditorDocument; tab: number }[], drops: [string, Held][]): Promise<void> {
    try {
      for (const [id, held] of drops) {
        await this.io.drop(held.key);
        if (this.held.get(id) === held) this.held.delete(id);
        // A document still open may be journaled again later (typed into after a save): same key.
        if (!this.docs.some((d) => d.id === id)) this.keys.delete(id);
      }
      for (const { doc, tab } of writes) {
        let key = this.keys.get(doc.id);
        if (key === undefined) {
          key = newRecoveryKey();
          this.keys.set(doc.id, key);
        }
        const cursor = this.cursorOf(doc.id) ?? { line: 1, column: 1 };
        await this.io.write({
          key,
          path: doc.path,
          name: doc.name,
          text: doc.content,
          modifiedNs: doc.savedModifiedNs ?? doc.modifiedNs,
          line: cursor.line,
          column: cursor.column,
          tab,
        });
        this.held.set(doc.id, { key, content: doc.content, path: doc.path, name: doc.name, tab });
      }
      this.failing = false;
    } catch (error) {
      // Said once, not at every key; the next change tries again.
      if (!this.failing) this.onError(typeof error === 'string' ? error : String(error));
      this.failing = true;
    }
  }
}
