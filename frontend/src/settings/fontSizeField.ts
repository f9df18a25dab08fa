import { fontSizeFromField } from './updateState';

/**
 * The font-size field while the user types in it. Keys only change the draft:
 * clamping every keystroke would turn the "2" of "20" into 10 at once. The
 * value is clamped and handed on when it is committed (Enter or leaving the
 * field); a size that changes from outside replaces the draft.
 */
export interface FontSizeDraft {
  text: string;
  /** The committed size the draft started from. */
  size: number;
}

export type FontSizeEvent =
  | { kind: 'type'; text: string }
  | { kind: 'commit' }
  | { kind: 'external'; size: number };

export interface FontSizeStep {
  draft: FontSizeDraft;
  /** Set when the step commits a size that differs from the current one. */
  commit?: number;
}

export function fontSizeDraft(size: number): FontSizeDraft {
  return { text: String(size), size };
}

export function stepFontSize(draft: FontSizeDraft, event: FontSizeEvent): FontSizeStep {
  switch (event.kind) {
    case 'type':
      return { draft: { ...draft, text: event.text } };
    case 'external':
      return event.size === draft.size ? { draft } : { draft: fontSizeDraft(event.size) };
    case 'commit': {
      const size = fontSizeFromField(draft.text);
      const next = fontSizeDraft(size);
      return size === draft.size ? { draft: next } : { draft: next, commit: size };
    }
  }
}
