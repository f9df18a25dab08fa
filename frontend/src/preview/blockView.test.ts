// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { BlockView } from './blockView';
import { RenderSession } from './renderSession';

function setUp() {
  const root = document.createElement('div');
  const added: string[] = [];
  const view = new BlockView(root, (nodes) => {
    for (const node of nodes) if (node.nodeType === 1) added.push((node as Element).outerHTML);
  });
  const session = new RenderSession();
  let id = 0;
  let shown = 0;
  const show = (text: string) => {
    added.length = 0;
    const update = session.render({ id: ++id, text, base: shown });
    view.apply(update);
    shown = update.id;
    return update;
  };
  return { root, added, show, view };
}

const text = '# One\n\nfirst\n\n```js\nlet a;\n```\n\nlast\n';

describe('BlockView', () => {
  it('rebuilds only the edited block and keeps the nodes of the others', () => {
    const { root, added, show } = setUp();
    show(text);
    const before = [...root.children];
    show(text.replace('first', 'first edited'));
    const after = [...root.children];
    expect(after).toHaveLength(4);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after.slice(2)).toEqual(before.slice(2));
    expect(added).toEqual(['<p data-source-line="3">first edited</p>']);
  });

  it('writes new source lines into kept blocks instead of rebuilding them', () => {
    const { root, added, show } = setUp();
    show(text);
    const code = root.querySelector('.code-block');
    const update = show('Intro\n\n' + text);
    expect(update.insert).toHaveLength(1);
    expect(added).toEqual(['<p data-source-line="1">Intro</p>']);
    expect(root.querySelector('.code-block')).toBe(code);
    expect([...root.querySelectorAll('[data-source-line]')].map((e) => e.getAttribute('data-source-line'))).toEqual([
      '1', '3', '5', '7', '11',
    ]);
  });

  it('takes the blocks after an unclosed raw tag into it, and lets them go once it is closed', () => {
    const { root, show } = setUp();
    show('<div>\n\n# In\n');
    expect(root.querySelector(':scope > div > h1')?.textContent).toBe('In');
    show('<div>\n</div>\n\n# In\n');
    expect(root.querySelector(':scope > div > h1')).toBeNull();
    expect(root.lastElementChild?.outerHTML).toBe('<h1 data-source-line="4" id="user-content-in">In</h1>');
  });

  it('refuses an update that does not fit the blocks it shows, and starts afresh after clear', () => {
    const { root, show, view } = setUp();
    show(text);
    const bad = { id: 99, base: 1, start: 3, deleteCount: 5, insert: [], lines: new Int32Array(0), lineCounts: new Int32Array(0), parse: 'region' as const };
    expect(() => view.apply(bad)).toThrow(/does not fit/);
    view.clear();
    expect(root.childNodes).toHaveLength(0);
    view.apply(new RenderSession().render({ id: 1, text, base: 0 }));
    expect(root.children).toHaveLength(4);
  });

  it('lists the elements with source lines for scroll sync, marking the top-level ones', () => {
    const { show, view } = setUp();
    show('- a\n- b\n\npara\n');
    expect(view.sourceElements().map((e) => [e.element.tagName, e.line, e.topLevel])).toEqual([
      ['UL', 1, true],
      ['LI', 1, false],
      ['LI', 2, false],
      ['P', 4, true],
    ]);
  });
});
