import { describe, expect, it, vi } from 'vitest';
import { openRenderChannel } from './renderClient';
import { RenderSession, type BlockUpdate } from './renderSession';

// What the outline gets from the preview's parse: the headings, with their
// levels, plain text and source lines, sent only when they change.
describe('headings of the render session', () => {
  const render = (session: RenderSession, text: string, id: number) => session.render({ id, text, base: id - 1 });

  it.each([
    { name: 'ATX levels', text: '# One\n\n## Two\n\n###### Six\n', headings: [[1, 'One', 1], [2, 'Two', 3], [6, 'Six', 5]] },
    { name: 'setext headings', text: 'Title\n=====\n\nSub\n---\n', headings: [[1, 'Title', 1], [2, 'Sub', 4]] },
    {
      name: 'text without its Markdown',
      text: '## Install **now** with `npm` and [docs](x.md) ##\n',
      headings: [[2, 'Install now with npm and docs', 1]],
    },
    { name: 'a heading inside a quote', text: '> # Quoted\n\n# Plain\n', headings: [[1, 'Quoted', 1], [1, 'Plain', 3]] },
    { name: 'not inside code', text: '```\n# not a heading\n```\n\n# Real\n', headings: [[1, 'Real', 5]] },
    { name: 'CRLF line breaks', text: '# A\r\n\r\ntext\r\n\r\n## B\r\n', headings: [[1, 'A', 1], [2, 'B', 5]] },
  ])('$name', ({ text, headings }) => {
    const update = render(new RenderSession(), text, 1);
    expect(update.headings?.map((h) => [h.level, h.text, h.line])).toEqual(headings);
  });

  it('are left out while they stay the same, and sent when a line moves them', () => {
    const session = new RenderSession();
    const lines = (u: BlockUpdate) => u.headings?.map((h) => h.line);
    expect(lines(render(session, '# A\n\ntext\n\n## B\n', 1))).toEqual([1, 5]);
    expect(render(session, '# A\n\ntext typed\n\n## B\n', 2).headings).toBeUndefined();
    expect(lines(render(session, '# A\n\ntext\nmore\n\n## B\n', 3))).toEqual([1, 6]);
    expect(render(session, '# A\n\ntext\nmore\n\n## C\n', 4).headings?.map((h) => h.text)).toEqual(['A', 'C']);
  });

  it('after an edit in the middle of a long document, equal those of a fresh parse', () => {
    // Anchors ending in a number share a family ("part-1", "part-2"): changing one would renumber the rest.
    const sections = Array.from({ length: 300 }, (_, i) => `## Part ${i} notes\n\nSome text of section ${i}.\n`);
    const before = sections.join('\n');
    const after = before.replace('Some text of section 150.', 'Some text\n\n### Inserted\n\nof section 150.');
    const session = new RenderSession();
    render(session, before, 1);
    const edited = render(session, after, 2);
    expect(edited.parse).toBe('region');
    expect(edited.headings).toEqual(render(new RenderSession(), after, 1).headings);
  });

  it('come with the head of a long text, and again in full with the whole', () => {
    const text = Array.from({ length: 6000 }, (_, i) => `# H${i}\n\nparagraph ${i} with some words in it\n`).join('\n');
    const session = new RenderSession();
    const head = session.head({ id: 1, text, base: 0 });
    const whole = session.render({ id: 1, text, base: 0 }, true);
    expect(head?.headings?.length).toBeGreaterThan(0);
    expect(head?.headings?.length).toBeLessThan(6000);
    expect(whole.headings).toHaveLength(6000);
  });

  it('of an answer the page drops for a newer text reach the page with the next answer', async () => {
    vi.useFakeTimers();
    try {
      const updates: BlockUpdate[] = [];
      const channel = openRenderChannel((u) => {
        updates.push(u);
        channel.applied(u.id);
      });
      channel.render('# A\n');
      // Same headings: the session leaves them out of this answer.
      channel.render('# A\n\ntext\n');
      await vi.runAllTimersAsync();
      expect(updates).toHaveLength(1);
      expect(updates[0].headings?.map((h) => h.text)).toEqual(['A']);
      channel.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});
