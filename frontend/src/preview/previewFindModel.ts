// The state of the preview's find bar: whether it is open, the find text, the
// matches and the current one. It searches the content element it is given
// and nothing else, recounts whenever that content changes while the bar is
// open, and owns the highlights while it is open.
import {
  clearHighlights,
  findLabel,
  findMatches,
  firstMatchBelow,
  firstMatchFrom,
  liveRange,
  paintHighlights,
  revealMatch,
} from './previewFind';

/** Recounts while blocks keep coming (a long document, fast typing) run at most this often. */
const recountMs = 150;

export interface PreviewFindView {
  /** The element whose text is searched. */
  content: HTMLElement;
  /** The element that scrolls the content. */
  scroller: HTMLElement;
  /** The bar, floating over the preview: a match under it is not in view. */
  bar: HTMLElement | null;
}

export class PreviewFindModel {
  open = false;
  text = '';
  matches: StaticRange[] = [];
  /** Index into `matches`; -1 when there is none. */
  current = -1;
  // Where the current match starts; the browser keeps it in place while blocks are rebuilt.
  private anchor: Range | null = null;
  private observer: MutationObserver | null = null;
  private recountTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly view: () => PreviewFindView | null,
    /** Called after every change of what the bar shows. */
    private readonly changed: () => void,
  ) {}

  label(): string {
    return findLabel(this.text, this.current, this.matches.length);
  }

  show(): void {
    if (!this.open) {
      this.open = true;
      this.watch();
      this.search();
    }
    this.changed();
  }

  /** The current match as a live range, to select it once the bar is gone. */
  currentRange(): Range | null {
    const match = this.current >= 0 ? this.matches[this.current] : undefined;
    return match ? liveRange(match) : null;
  }

  close(): void {
    if (!this.open) return;
    this.open = false;
    this.stopWatching();
    clearHighlights();
    this.matches = [];
    this.current = -1;
    this.anchor = null;
    this.changed();
  }

  setText(text: string): void {
    this.text = text;
    this.search();
    this.changed();
  }

  /**
   * The next match (or previous), wrapping at the ends, scrolled into view.
   * A closed bar opens instead, at the first match in view.
   */
  step(backward: boolean): void {
    if (!this.open) {
      this.show();
      return;
    }
    const total = this.matches.length;
    if (total === 0) return;
    if (this.current < 0) this.current = backward ? total - 1 : 0;
    else this.current = (this.current + (backward ? total - 1 : 1)) % total;
    this.settle(true);
    this.changed();
  }

  /** The preview goes: stops watching and painting. The find text stays for a later `show`. */
  dispose(): void {
    this.close();
  }

  /** A new search: the current match is the first one shown, even partly, at the top or below. */
  private search(): void {
    const view = this.view();
    this.matches = view && this.text !== '' ? findMatches(view.content, this.text) : [];
    this.current = -1;
    if (view && this.matches.length > 0) {
      this.current = firstMatchBelow(this.matches, view.scroller.getBoundingClientRect().top);
    }
    this.settle(true);
  }

  /** The content changed: the same match stays current, or the one that took its place. */
  recount(): void {
    clearTimeout(this.recountTimer);
    this.recountTimer = undefined;
    if (!this.open) return;
    const view = this.view();
    if (!view) return;
    const anchor = this.anchor;
    this.matches = this.text !== '' ? findMatches(view.content, this.text) : [];
    if (this.matches.length === 0) this.current = -1;
    else if (anchor) this.current = firstMatchFrom(this.matches, anchor) % this.matches.length;
    else this.current = firstMatchBelow(this.matches, view.scroller.getBoundingClientRect().top);
    // The reader is reading or typing: a recount never scrolls.
    this.settle(false);
    this.changed();
  }

  private settle(reveal: boolean): void {
    const view = this.view();
    const match = this.current >= 0 ? this.matches[this.current] : undefined;
    this.anchor = match ? liveRange(match) : null;
    this.anchor?.collapse(true);
    if (!this.open) return;
    paintHighlights(this.matches, this.current);
    if (reveal && match && view) revealMatch(match, view.scroller, view.bar?.getBoundingClientRect() ?? null);
  }

  private watch(): void {
    const view = this.view();
    if (!view || typeof MutationObserver === 'undefined') return;
    this.observer = new MutationObserver(() => {
      this.recountTimer ??= setTimeout(() => this.recount(), recountMs);
    });
    this.observer.observe(view.content, { childList: true, subtree: true, characterData: true });
  }

  private stopWatching(): void {
    this.observer?.disconnect();
    this.observer = null;
    clearTimeout(this.recountTimer);
    this.recountTimer = undefined;
  }
}
