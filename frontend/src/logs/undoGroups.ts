// Groups the host's one-replacement-per-key history of a log into the steps a
// person undoes: a typed word, a run of Backspace or Delete, a paste. The host
// keeps one root per replacement; Ctrl+Z undoes a whole group by stepping the
// host back as many times as the group holds.
import type { Replacement } from './logText';

// 'erase' is a first deletion whose direction the next one tells.
export type EditKind = 'type' | 'space' | 'erase' | 'backspace' | 'delete' | 'other';

export interface EditGroup {
  /** Host history steps in the group. */
  steps: number;
  kind: EditKind;
  /** Lowest byte offset the group touched: where undo and redo show the change. */
  offset: number;
  /** Where the next key continues the group: after the last typed text, or at the deletion point. */
  caret: number;
}

/** Typing pauses longer than this start a new step, as in the Markdown editor. */
export const groupPauseMs = 1500;

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** What one change event did, for grouping. */
export function classifyEdit(replacements: readonly Replacement[]): { kind: EditKind; start: number; end: number; caret: number } {
  if (replacements.length !== 1) {
    const start = Math.min(...replacements.map((r) => r.start));
    return { kind: 'other', start, end: start, caret: start };
  }
  const r = replacements[0];
  const removed = r.end - r.start;
  if (removed === 0 && [...r.text].length === 1 && !r.text.includes('\n') && !r.text.includes('\r')) {
    const kind = /\s/u.test(r.text) ? 'space' : 'type';
    return { kind, start: r.start, end: r.end, caret: r.start + utf8Bytes(r.text) };
  }
  if (r.text === '' && removed > 0 && removed <= 4) {
    // Backspace removes the character before the caret, Delete the one after
    // it; which one it was shows in how it lines up with the group before.
    return { kind: 'delete', start: r.start, end: r.end, caret: r.start };
  }
  return { kind: 'other', start: r.start, end: r.end, caret: r.start + utf8Bytes(r.text) };
}

export class UndoGroups {
  private undo: EditGroup[] = [];
  private redo: EditGroup[] = [];
  private lastAt = -Infinity;

  clear(): void {
    this.undo = [];
    this.redo = [];
    this.lastAt = -Infinity;
  }

  /** Records an accepted change made of `replacements` (each one host step) at time `now`. */
  record(replacements: readonly Replacement[], now: number): void {
    if (replacements.length === 0) return;
    const edit = classifyEdit(replacements);
    const steps = replacements.length;
    this.redo = [];
    const last = this.undo.at(-1);
    const paused = now - this.lastAt > groupPauseMs;
    this.lastAt = now;
    if (last && !paused && this.continues(last, edit)) {
      last.steps += steps;
      last.offset = Math.min(last.offset, edit.start);
      if (edit.kind === 'space') last.kind = 'space';
      else if (edit.kind === 'delete' && last.kind === 'erase') last.kind = edit.end === last.caret ? 'backspace' : 'delete';
      last.caret = edit.caret;
      return;
    }
    const kind: EditKind = edit.kind === 'delete' ? 'erase' : edit.kind;
    this.undo.push({ steps, kind, offset: edit.start, caret: edit.caret });
  }

  private continues(last: EditGroup, edit: ReturnType<typeof classifyEdit>): boolean {
    switch (edit.kind) {
      case 'type':
        // A word typed after a space starts a new step: undo goes by words.
        return last.kind === 'type' && edit.start === last.caret;
      case 'space':
        return (last.kind === 'type' || last.kind === 'space') && edit.start === last.caret;
      case 'delete':
        // Backspace: the removed character ends where the last one began.
        // Delete: the caret stays and the next character is removed there.
        if (last.kind === 'erase') return edit.end === last.caret || edit.start === last.caret;
        if (last.kind === 'backspace') return edit.end === last.caret && edit.start !== last.caret;
        if (last.kind === 'delete') return edit.start === last.caret;
        return false;
      default:
        return false;
    }
  }

  /** The group Ctrl+Z undoes, moved to the redo side; none when nothing is grouped. */
  takeUndo(): EditGroup | undefined {
    const group = this.undo.pop();
    if (group) this.redo.push(group);
    this.lastAt = -Infinity;
    return group;
  }

  /** The group Ctrl+Y redoes, moved back to the undo side. */
  takeRedo(): EditGroup | undefined {
    const group = this.redo.pop();
    if (group) this.undo.push(group);
    this.lastAt = -Infinity;
    return group;
  }
}
