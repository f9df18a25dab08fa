// Code blocks are coloured as they come near the view. A long document has
// hundreds of them, and colouring them all as they arrived held the page for
// seconds after it opened.

export class LazyColouring {
  private readonly observer: IntersectionObserver | undefined;
  // Observed and not coloured yet: removed ones are let go by `sweep`.
  private readonly waiting = new Set<Element>();

  /** `root` is the scrolling element; `colour` is called once per element that comes within `margin` pixels of its view. */
  constructor(root: Element, private readonly colour: (code: HTMLElement) => void, margin = 1500) {
    if (typeof IntersectionObserver === 'undefined') return;
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting || !this.waiting.delete(entry.target)) continue;
          this.observer?.unobserve(entry.target);
          this.colour(entry.target as HTMLElement);
        }
      },
      { root, rootMargin: `${margin}px 0px` },
    );
  }

  /** Colours `code` once it is near the view (at once where the page cannot tell). */
  add(code: HTMLElement): void {
    if (!this.observer) {
      this.colour(code);
      return;
    }
    if (this.waiting.has(code)) return;
    this.waiting.add(code);
    this.observer.observe(code);
  }

  /** Lets go of elements that left the page before they were coloured. */
  sweep(): void {
    for (const code of this.waiting) {
      if (code.isConnected) continue;
      this.waiting.delete(code);
      this.observer?.unobserve(code);
    }
  }

  dispose(): void {
    this.observer?.disconnect();
    this.waiting.clear();
  }
}
