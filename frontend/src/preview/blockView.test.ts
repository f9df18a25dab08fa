// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { BlockView, wholeAgainst } from './blockView';
import { RenderSession } from './renderSession';
import { renderMarkdown } from './markdownRenderer';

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

  describe('in steps', () => {
    const paragraphs = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => `Paragraph ${from + i} with *some* text.\n`).join('\n');
    const before = '# Head\n\n' + paragraphs(0, 20) + '\n```js\nlet tail;\n```\n\nLast <b>words\n';
    const after = '# Head\n\n' + paragraphs(0, 10) + '\n' + paragraphs(100, 300) + '\n' + paragraphs(10, 10) + '\n```js\nlet tail;\n```\n\nLast <b>words\n';
    const full = (markdown: string) => {
      const box = document.createElement('div');
      box.innerHTML = renderMarkdown(markdown);
      return box.innerHTML;
    };

    it('adds a long insertion slice by slice, keeping the blocks around it in place, and ends as a full render', () => {
      const root = document.createElement('div');
      const view = new BlockView(root);
      const session = new RenderSession();
      const first = session.render({ id: 1, text: before, base: 0 });
      view.apply(first);
      const head = root.children[1];
      const tail = [...root.children].slice(-3);
      const stepped = view.applyInSteps(session.render({ id: 2, text: after, base: 1 }));
      let slices = 0;
      for (let done = false; !done; slices++) {
        done = stepped.step(0);
        // Nothing shown goes away while the rest comes in.
        expect(root.children[1]).toBe(head);
        expect([...root.children].slice(-3)).toEqual(tail);
      }
      expect(slices).toBeGreaterThan(5);
      expect(root.innerHTML).toBe(full(after));
    });

    it('takes a whole list in place of the remaining slices', () => {
      const root = document.createElement('div');
      const view = new BlockView(root);
      const session = new RenderSession();
      view.apply(session.render({ id: 1, text: before, base: 0 }));
      const stepped = view.applyInSteps(session.render({ id: 2, text: after, base: 1 }));
      stepped.step(0);
      stepped.step(0);
      const edited = after.replace('Paragraph 250', 'Paragraph two hundred and fifty');
      view.apply(session.render({ id: 3, text: edited, base: 0 }));
      expect(root.innerHTML).toBe(full(edited));
    });

    it('takes an update made against the list it is heading for, with only the edit crossing over', () => {
      const root = document.createElement('div');
      const view = new BlockView(root);
      const session = new RenderSession();
      view.apply(session.render({ id: 1, text: before, base: 0 }));
      const stepped = view.applyInSteps(session.render({ id: 2, text: after, base: 1 }));
      stepped.step(0);
      const edited = after.replace('Paragraph 250', 'Paragraph two hundred and fifty');
      const update = session.render({ id: 3, text: edited, base: 2 });
      expect(update.insert).toHaveLength(1);
      const rest = view.applyInSteps(wholeAgainst(stepped.keys, update));
      while (!rest.step(0));
      expect(root.innerHTML).toBe(full(edited));
      expect(() => wholeAgainst(stepped.keys, { ...update, start: stepped.keys.length })).toThrow(/does not fit/);
    });

    it('shows the head of a long text first; the whole list that follows keeps those blocks', () => {
      // Long in characters, few blocks: jsdom builds a DOM slowly.
      const code = ('x'.repeat(99) + '\n').repeat(20);
      const long = '# Start\n\n' + Array.from({ length: 120 }, (_, i) => `Part ${i}.\n\n\`\`\`\n${code}\`\`\`\n`).join('\n');
      const root = document.createElement('div');
      const view = new BlockView(root);
      const session = new RenderSession();
      const head = session.head({ id: 1, text: long, base: 0 });
      expect(head?.partial).toBe(true);
      view.apply(head!);
      const shown = [...root.children].slice(0, -1);
      expect(shown.length).toBeGreaterThan(10);
      const whole = session.render({ id: 1, text: long, base: 0 }, true);
      expect(whole).toMatchObject({ base: 0, start: 0, deleteCount: 0 });
      const stepped = view.applyInSteps(whole);
      while (!stepped.step(performance.now() + 50));
      expect([...root.children].slice(0, shown.length)).toEqual(shown);
      expect(root.innerHTML).toBe(full(long));
      // Nothing to show ahead of a short text, or of one whose head is shown already.
      expect(session.head({ id: 2, text: long + 'more\n', base: 1 })).toBeUndefined();
      expect(new RenderSession().head({ id: 1, text: paragraphs(0, 100), base: 0 })).toBeUndefined();
    });
  });
});
