// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findLabel, findMatches, liveRange } from './previewFind';
import { PreviewFindModel } from './previewFindModel';
import { BlockView } from './blockView';
import { RenderSession } from './renderSession';

const texts = (matches: readonly StaticRange[]) => matches.map((m) => liveRange(m)?.toString());

function content(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.appendChild(root);
  return root;
}

afterEach(() => {
  document.body.replaceChildren();
});

describe('findMatches', () => {
  it.each<[string, string, string, (string | undefined)[]]>([
    ['ignores letter case', '<p>Trip, TRIP and trip</p>', 'tRiP', ['Trip', 'TRIP', 'trip']],
    ['runs through inline elements', '<p>a tr<strong>i<em>p</em></strong> back</p>', 'trip', ['trip']],
    ['stops at a block boundary', '<p>tr</p><p>ip</p>', 'trip', []],
    ['stops at a table cell', '<table><tr><td>tr</td><td>ip</td></tr></table>', 'trip', []],
    ['stops at a line break', '<p>tr<br>ip</p>', 'trip', []],
    ['stops where a nested list begins', '<ul><li>tr<ul><li>ip</li></ul></li></ul>', 'trip', []],
    ['takes a soft line break for a space', '<p>round\ntrip</p>', 'round trip', ['round\ntrip']],
    ['takes the text literally', '<p>a.b axb (x) [y]</p>', 'a.b', ['a.b']],
    ['takes brackets literally', '<p>(x) [y]</p>', '(x) [', ['(x) [']],
    ['does not count overlapping matches', '<p>aaaa</p>', 'aa', ['aa', 'aa']],
    ['leaves out style sheets of a drawing', '<svg><style>.trip { }</style><text>trip</text></svg>', 'trip', ['trip']],
    [
      'leaves out the MathML copy of a formula',
      '<span class="katex"><span class="katex-mathml"><math><mi>trip</mi></math></span><span class="katex-html">trip</span></span>',
      'trip',
      ['trip'],
    ],
    ['finds nothing for an empty text', '<p>trip</p>', '', []],
  ])('%s', (_name, html, text, expected) => {
    expect(texts(findMatches(content(html), text))).toEqual(expected);
  });

  it('finds only inside the element it is given', () => {
    document.body.innerHTML = '<div class="tab">trip.md</div><div class="editor">a trip</div><footer>/tmp/trip.md</footer>';
    const root = content('<h1>The trip</h1><p>no match</p><p>trip back</p>');
    const matches = findMatches(root, 'trip');
    expect(matches).toHaveLength(2);
    for (const m of matches) expect(root.contains(m.startContainer)).toBe(true);
  });
});

describe('findLabel', () => {
  it.each([
    ['', -1, 0, ''],
    ['trip', -1, 0, 'No match'],
    ['trip', 0, 3, '1 of 3'],
    ['trip', 2, 3, '3 of 3'],
    ['trip', -1, 3, '0 of 3'],
  ])('%s at %i of %i', (text, current, total, expected) => {
    expect(findLabel(text, current, total)).toBe(expected);
  });
});

// The highlight registry as the browser has it; jsdom has none.
class FakeHighlight {
  priority = 0;
  readonly ranges: AbstractRange[];
  constructor(...ranges: AbstractRange[]) {
    this.ranges = ranges;
  }
}

describe('PreviewFindModel', () => {
  let registry: Map<string, FakeHighlight>;
  beforeEach(() => {
    // jsdom lays nothing out: every box is empty at the top left.
    Range.prototype.getBoundingClientRect ??= () => new DOMRect();
    registry = new Map();
    vi.stubGlobal('CSS', { highlights: registry, escape: (s: string) => s });
    vi.stubGlobal('Highlight', FakeHighlight);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  function setUp(html: string) {
    const scroller = document.createElement('article');
    const root = document.createElement('div');
    root.innerHTML = html;
    scroller.appendChild(root);
    document.body.appendChild(scroller);
    const changed = vi.fn();
    const model = new PreviewFindModel(() => ({ content: root, scroller, bar: null }), changed);
    return { root, scroller, model, changed };
  }
  const highlighted = (name: string) => registry.get(name)?.ranges.map((r) => liveRange(r)?.toString()) ?? [];

  it('steps forward and back through the matches, wrapping at both ends', () => {
    const { model } = setUp('<p>trip one</p><p>Trip two</p><p>TRIP three</p>');
    model.show();
    model.setText('trip');
    const seen = [model.label()];
    for (const backward of [false, false, false, true, true]) {
      model.step(backward);
      seen.push(model.label());
    }
    expect(seen).toEqual(['1 of 3', '2 of 3', '3 of 3', '1 of 3', '3 of 3', '2 of 3']);
  });

  it('counts no match and an empty text without a current match', () => {
    const { model } = setUp('<p>trip</p>');
    model.show();
    model.setText('train');
    expect([model.label(), model.current]).toEqual(['No match', -1]);
    model.step(false);
    expect(model.current).toBe(-1);
    model.setText('');
    expect(model.label()).toBe('');
  });

  it('highlights all matches and the current one apart, and clears both on close', () => {
    const { model } = setUp('<p>trip one</p><p>trip two</p>');
    model.show();
    model.setText('trip');
    model.step(false);
    expect(highlighted('preview-find')).toEqual(['trip', 'trip']);
    expect(registry.get('preview-find-current')?.ranges[0]).toBe(model.matches[1]);
    expect(registry.get('preview-find-current')?.priority).toBeGreaterThan(0);
    model.close();
    expect([...registry.keys()]).toEqual([]);
    expect([model.open, model.matches.length, model.current]).toEqual([false, 0, -1]);
  });

  it('keeps the find text over a close and searches again when it opens', () => {
    const { model } = setUp('<p>trip</p><p>trip</p>');
    model.show();
    model.setText('trip');
    model.close();
    model.show();
    expect([model.text, model.label()]).toEqual(['trip', '1 of 2']);
  });

  it.each([
    ['', -1],
    ['trip', 0],
  ])('F3 with the bar closed and text %j opens it at the first match in view', (text, current) => {
    const { model } = setUp('<p>trip</p><p>trip</p>');
    model.text = text;
    model.step(false);
    expect([model.open, model.current]).toEqual([true, current]);
  });

  it('survives the block of the current match being replaced and removed', () => {
    const { root, model } = setUp('<p>trip one</p><p>trip two</p><p>trip three</p>');
    model.show();
    model.setText('trip');
    model.step(false);
    // The way the block view rebuilds a block: new nodes in place of the old.
    const rebuilt = document.createElement('p');
    rebuilt.textContent = 'a trip two, edited';
    root.children[1].replaceWith(rebuilt);
    expect(() => model.recount()).not.toThrow();
    expect(model.label()).toBe('2 of 3');
    expect(liveRange(model.matches[model.current])?.startContainer.parentNode).toBe(rebuilt);
    rebuilt.remove();
    model.recount();
    expect(model.label()).toBe('2 of 2');
    expect(liveRange(model.matches[model.current])?.toString()).toBe('trip');
    expect(highlighted('preview-find')).toEqual(['trip', 'trip']);
  });

  it('recounts by itself as the block view rebuilds blocks while the bar is open', async () => {
    vi.useFakeTimers();
    const { root, model, changed } = setUp('');
    const view = new BlockView(root);
    const session = new RenderSession();
    let shown = 0;
    const show = (text: string) => {
      const update = session.render({ id: shown + 1, text, base: shown });
      view.apply(update);
      shown = update.id;
    };
    show('# A trip\n\nfirst paragraph\n\nsecond trip\n\nthird trip\n');
    model.show();
    model.setText('trip');
    model.step(false);
    expect(model.label()).toBe('2 of 3');
    changed.mockClear();
    show('# A trip\n\nfirst trip paragraph\n\nsecond trip\n\nthird trip\n');
    await vi.advanceTimersByTimeAsync(200);
    expect(changed).toHaveBeenCalled();
    // The new match lies before the current one, which stays current.
    expect(model.label()).toBe('3 of 4');
    expect(liveRange(model.matches[model.current])?.startContainer.parentElement?.textContent).toBe('second trip');
    model.close();
    show('# A trip\n\ntrip\n');
    await vi.advanceTimersByTimeAsync(200);
    expect([model.matches.length, [...registry.keys()]]).toEqual([0, []]);
  });
});
