// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LazyColouring } from './lazyColouring';

// jsdom has no IntersectionObserver: a stand-in whose entries the test sends.
class FakeObserver {
  static last: FakeObserver;
  readonly observed = new Set<Element>();
  constructor(readonly callback: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
    FakeObserver.last = this;
  }
  observe(target: Element) {
    this.observed.add(target);
  }
  unobserve(target: Element) {
    this.observed.delete(target);
  }
  disconnect() {
    this.observed.clear();
  }
  send(target: Element, isIntersecting: boolean) {
    this.callback([{ target, isIntersecting }]);
  }
}

describe('LazyColouring', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('colours code once it comes near the view, once, and lets go of code removed before', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const root = document.createElement('div');
    document.body.append(root);
    const coloured: Element[] = [];
    const lazy = new LazyColouring(root, (code) => coloured.push(code));
    const [near, far, gone] = [0, 1, 2].map(() => root.appendChild(document.createElement('code')));
    for (const code of [near, far, gone]) lazy.add(code);
    const observer = FakeObserver.last;
    observer.send(near, true);
    observer.send(far, false);
    observer.send(near, true);
    expect(coloured).toEqual([near]);
    gone.remove();
    lazy.sweep();
    expect([...observer.observed]).toEqual([far]);
    // A theme change asks again for code coloured before.
    lazy.add(near);
    observer.send(near, true);
    expect(coloured).toEqual([near, near]);
    root.remove();
  });

  it('colours at once where the page cannot tell what is in view', () => {
    const coloured: Element[] = [];
    const lazy = new LazyColouring(document.createElement('div'), (code) => coloured.push(code));
    const code = document.createElement('code');
    lazy.add(code);
    expect(coloured).toEqual([code]);
  });
});
