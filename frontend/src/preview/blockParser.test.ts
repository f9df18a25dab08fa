import { describe, expect, it } from 'vitest';
import { blockHtml, parseDocument, updateDocument } from './blockParser';
import { renderMarkdown } from './markdownRenderer';

const base = [
  '# Title',
  '',
  'First paragraph',
  'goes on.',
  '',
  '- one',
  '- two',
  '',
  '```js',
  'let a = 1;',
  '```',
  '',
  'Last paragraph.',
  '',
].join('\n');

function rendered(blocks: { key: string; lines: number[] }[]): string {
  return blocks.map((b) => blockHtml(b.key, b.lines)).join('');
}

describe('parseDocument', () => {
  it('gives blocks that render, joined, as the whole text does', () => {
    const text = base + '\n> quote\n> more\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<div>\n<b>raw</b>\n</div>\n\n    code\n';
    expect(rendered(parseDocument(text).blocks)).toBe(renderMarkdown(text));
  });

  it('counts lines as markdown-it does for CR and CRLF line breaks', () => {
    const doc = parseDocument('a\r\rb\r\n\r\nc');
    expect(doc.blocks.map((b) => b.lines)).toEqual([[1], [3], [5]]);
  });
});

describe('updateDocument', () => {
  // Each case: a text before and after an edit, and whether parsing only the edited region is sound.
  const withReference = base + '\n[x]: /url\n';
  const withFootnote = base.replace('goes on.', 'goes on.[^n]') + '\n[^n]: A note.\n';
  const twoHeadings = base + '\n## Usage\n\ntext\n\n## Usage\n';
  const tableAfterText = 'text\n| a | b |\n|---|---|\n| 1 | 2 |\n\nafter\n';
  it.each([
    ['typing inside a paragraph', base, base.replace('goes on.', 'goes on and on.'), 'region'],
    ['a new line at the start', base, 'Intro\n\n' + base, 'region'],
    ['a heading typed at the end', base, base + '\n## End\n', 'region'],
    ['a list item added', base, base.replace('- two\n', '- two\n- three\n'), 'region'],
    ['a setext underline under the first paragraph', base, base.replace('goes on.\n', 'goes on.\n===\n'), 'region'],
    ['a fence opened before the paragraphs', base, base.replace('# Title\n', '# Title\n```\n'), 'whole'],
    ['an HTML comment left open', base, base.replace('- one', '<!--\n- one'), 'whole'],
    ['a reference definition added', base, base.replace('- one', '[x]: /url\n\n- one'), 'whole'],
    ['a reference definition removed', withReference, base + '\n', 'whole'],
    ['a reference definition changed', withReference, withReference.replace('/url', '/other'), 'whole'],
    ['a later duplicate of a definition added', withReference, withReference + '\n[x]: /later\n', 'region'],
    ['text typed next to a definition', withReference, withReference.replace('Last paragraph.', 'Last one.'), 'region'],
    ['text typed in a document with footnotes', withFootnote, withFootnote.replace('let a = 1;', 'let a = 2;'), 'region'],
    ['a footnote reference typed', withFootnote, withFootnote.replace('Last paragraph.', 'Last[^n] one.'), 'whole'],
    ['an inline footnote typed', base, base.replace('Last paragraph.', 'Last^[aside] one.'), 'whole'],
    ['a footnote definition changed', withFootnote, withFootnote.replace('A note.', 'A longer note.'), 'whole'],
    ['a heading renamed to a later heading\'s name', twoHeadings, twoHeadings.replace('# Title', '# Usage'), 'whole'],
    ['a heading renamed to a name no later heading has', twoHeadings, twoHeadings.replace('# Title', '# Intro'), 'region'],
    ['a numbered name taken by a heading before', twoHeadings, twoHeadings.replace('# Title', '# Usage-1'), 'whole'],
    ['a table\'s delimiter row broken under a paragraph', tableAfterText, tableAfterText.replace('|---|', '|-x-|'), 'region'],
  ])('%s', (_name, before, text, expected) => {
    const after = updateDocument(parseDocument(before), text);
    expect(after.parse).toBe(expected);
    expect(after.document.blocks).toEqual(parseDocument(text).blocks);
  });

  it('renders a re-parsed region with the reference definitions of the whole text', () => {
    const start = 'See [x].\n\nmore\n\n[x]: https://example.com/\n';
    const before = parseDocument(start);
    const text = start.replace('See [x].', 'See [x] now.');
    const after = updateDocument(before, text);
    expect(after.parse).toBe('region');
    expect(rendered(after.document.blocks)).toBe(renderMarkdown(text));
    expect(rendered(after.document.blocks)).toContain('<a href="https://example.com/">x</a>');
  });

  it('keeps the unchanged text as it is', () => {
    const before = parseDocument(base);
    expect(updateDocument(before, base)).toEqual({ document: before, parse: 'same' });
  });
});
