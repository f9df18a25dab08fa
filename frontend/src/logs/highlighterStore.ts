// The page's one copy of the highlighters: read from the host once, when the
// first log viewer asks for them, shared by every viewer (each re-colours
// when told), and saved shortly after each change, so that typing a pattern
// makes one save rather than one per key.
import { useSyncExternalStore } from 'react';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { HighlighterRule } from '../bridge/records';
import { compileHighlighters, maxHighlighters, sanitizeRules, type Highlighters } from './highlighters';

export const saveDelayMs = 300;

export interface HighlighterState {
  readonly highlighters: Highlighters;
  /** False until the host answered (or failed to): edits before then would save over the stored rules. */
  readonly loaded: boolean;
  /** Why the last save failed; empty once one succeeds. */
  readonly saveError: string;
}

export interface HighlighterStoreDeps {
  load(): Promise<unknown>;
  save(rules: HighlighterRule[]): Promise<unknown>;
  setTimer(fn: () => void, ms: number): number;
  clearTimer(id: number): void;
}

export class HighlighterStore {
  private state: HighlighterState = { highlighters: compileHighlighters([]), loaded: false, saveError: '' };
  private readonly listeners = new Set<() => void>();
  private loading: Promise<void> | null = null;
  private timer: number | null = null;
  private pending: HighlighterRule[] | null = null;
  /** Saves go one after another, so that the last change is the one that stays. */
  private saving: Promise<void> = Promise.resolve();

  constructor(private readonly deps: HighlighterStoreDeps) {}

  readonly snapshot = (): HighlighterState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    void this.load();
    return () => {
      this.listeners.delete(listener);
    };
  };

  private update(change: Partial<HighlighterState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** Asks the host once; later calls share the answer. A failure leaves no rules, not a broken viewer. */
  load(): Promise<void> {
    this.loading ??= this.deps.load().then(
      (value) => {
        if (this.state.loaded) return;
        this.update({ highlighters: compileHighlighters(sanitizeRules(value)), loaded: true });
      },
      () => this.update({ loaded: true }),
    );
    return this.loading;
  }

  setRules(rules: readonly HighlighterRule[]): void {
    const kept = rules.slice(0, maxHighlighters);
    this.update({ highlighters: compileHighlighters(kept), loaded: true });
    this.pending = kept;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => void this.flush(), saveDelayMs);
  }

  /** Saves a change still waiting for its delay at once; resolves when every save asked for so far is done. */
  flush(): Promise<void> {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    const rules = this.pending;
    if (rules === null) return this.saving;
    this.pending = null;
    this.saving = this.saving.then(() =>
      this.deps.save(rules).then(
        () => {
          if (this.state.saveError !== '') this.update({ saveError: '' });
        },
        (error: unknown) => this.update({ saveError: `Could not save the highlighters: ${errorMessage(error)}` }),
      ),
    );
    return this.saving;
  }
}

export const highlighterStore = new HighlighterStore({
  load: () => hostBridge.getHighlighters(),
  save: (rules) => hostBridge.saveHighlighters(rules),
  setTimer: (fn, ms) => window.setTimeout(fn, ms),
  clearTimer: (id) => window.clearTimeout(id),
});

/** The current highlighters; the component draws again whenever they change. */
export function useHighlighters(store: HighlighterStore = highlighterStore): HighlighterState {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}
