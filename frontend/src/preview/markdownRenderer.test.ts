import { describe, expect, it } from 'vitest';
import { classifyImageSource, fenceLanguage, imagePlaceholder, renderMarkdown } from './markdownRenderer';

describe('source lines', () => {
  it('marks paragraphs, headings, lists and quotes with their first line', () => {
    const html = renderMarkdown('# Title\n\npara\ngraph\n\n- a\n- b\n\n> q\n');
    expect(html).toContain('<h1 data-source-line="1" id="user-content-title">');
    expect(html).toContain('<p data-source-line="3">para');
    expect(html).toContain('<ul data-source-line="6">');
    expect(html).toContain('<li data-source-line="7">');
    expect(html).toContain('<blockquote data-source-line="9">');
  });

  it('marks tables and rows but not cells', () => {
    const html = renderMarkdown('x\n\n| a | b |\n|---|---|\n| 1 | 2 |\n');
    expect(html).toContain('<table data-source-line="3">');
    expect(html).toContain('<tr data-source-line="5">');
    expect(html).toContain('<thead data-source-line="3">');
    expect(html).toContain('<th>a</th>');
    expect(html).toContain('<td>1</td>');
  });

  it('marks indented code on its pre and raw HTML on its first block tag', () => {
    expect(renderMarkdown('text\n\n    code\n')).toContain('<pre data-source-line="3"><code>code');
    expect(renderMarkdown('text\n\n<div><p>x</p></div>\n')).toContain('<div data-source-line="3"><p>x</p></div>');
  });

  it('puts no line on thematic breaks or inline elements', () => {
    const html = renderMarkdown('a *b*\n\n---\n');
    expect(html).toContain('<hr>');
    expect(html).toContain('<em>b</em>');
  });
});

describe('task lists', () => {
  it.each([
    ['- [ ] open', '<input type="checkbox" class="task-box" data-source-line="1">open'],
    ['- [x] done', '<input type="checkbox" class="task-box" data-source-line="1" checked>done'],
    ['- [X] done', '<input type="checkbox" class="task-box" data-source-line="1" checked>done'],
    ['[ ] paragraph box', '<input type="checkbox" class="task-box" data-source-line="1">paragraph box'],
  ])('%s', (input, expected) => {
    expect(renderMarkdown(input)).toContain(expected);
  });

  it('needs a blank after the brackets', () => {
    expect(renderMarkdown('- [x]done')).not.toContain('<input');
    expect(renderMarkdown('- [y] no')).not.toContain('<input');
  });

  it('keeps formatting after the marker', () => {
    expect(renderMarkdown('- [ ] **bold** rest')).toContain('data-source-line="1"><strong>bold</strong> rest');
  });

  // Each box's source line, or null for a box that cannot be ticked, and its state.
  function boxes(markdown: string): [number | null, boolean][] {
    const found = renderMarkdown(markdown).matchAll(/<input type="checkbox"([^>]*)>/g);
    return [...found].map((m) => {
      const line = / data-source-line="(\d+)"/.exec(m[1]);
      return [line ? Number(line[1]) : null, / checked/.test(m[1])];
    });
  }

  it.each<[string, string, [number | null, boolean][]]>([
    ['nested lists', '- [ ] a\n  - [x] b\n    - [ ] c\n- [X] d\n', [[1, false], [2, true], [3, false], [4, true]]],
    ['ordered lists', '1. [ ] a\n2) [x] b\n\n10. [ ] c\n', [[1, false], [2, true], [4, false]]],
    ['block quotes', 'text\n\n> - [ ] a\n> > 1. [x] b\n', [[3, false], [4, true]]],
    ['items of several lines', '- [ ] one\n  more\n  and more\n- [x] two\n  more\n', [[1, false], [4, true]]],
    ['a loose list', '- [ ] a\n\n- [x] b\n', [[1, false], [3, true]]],
    ['an item whose text starts on its second line', '-\n  [x] late\n', [[2, true]]],
    ['a later paragraph of an item', '- first\n\n  [ ] second\n', [[3, false]]],
    ['an alert', '> [!NOTE]\n> [ ] a\n', [[2, false]]],
    ['CRLF line breaks', 'x\r\n\r\n- [ ] a\r\n- [x] b\r\n', [[3, false], [4, true]]],
  ])('puts the task line on the boxes of %s', (_name, markdown, expected) => {
    expect(boxes(markdown)).toEqual(expected);
  });

  it.each<[string, string, [number | null, boolean][]]>([
    ['raw HTML checkboxes', '<input type=checkbox checked>\n\n- <input type="checkbox" data-source-line="1">\n', [[null, true], [null, false]]],
    ['table cells', '| [ ] a |\n|---|\n| [x] b |\n', [[null, false], [null, true]]],
    ['headings', '# [ ] heading\n', [[null, false]]],
    ['footnotes, which stand away from their lines', 'a[^1]\n\n[^1]: note\n\n    [x] inner\n', [[null, true]]],
  ])('leaves the boxes of %s disabled and without a line', (_name, markdown, expected) => {
    expect(boxes(markdown)).toEqual(expected);
    for (const box of renderMarkdown(markdown).matchAll(/<input[^>]*>/g)) expect(box[0]).toContain(' disabled');
  });
});

describe('fences', () => {
  it('renders a code block with a copy button and its language', () => {
    const html = renderMarkdown('```TS extra\nlet a = 1 < 2;\n```\n');
    expect(html).toContain('<div class="code-block" data-source-line="1">');
    expect(html).toContain('<button type="button" class="code-copy" data-copy-code aria-label="Copy code" title="Copy code">');
    expect(html).toContain('class="code-copy__copy"');
    expect(html).toContain('class="code-copy__success"');
    expect(html).toContain('<pre><code class="language-ts" data-language="ts">let a = 1 &lt; 2;</code></pre></div>\n');
  });

  it('drops the final line break of a closed fence only', () => {
    expect(renderMarkdown('```\na\n```\n')).toContain('<code>a</code>');
    expect(renderMarkdown('```\na\n')).toContain('<code>a\n</code>');
  });

  it('does not take a shorter marker line as the end', () => {
    expect(renderMarkdown('````\na\n```\n')).toContain('<code>a\n```\n</code>');
  });

  it('closes with a longer marker and a CRLF line end', () => {
    expect(renderMarkdown('```\r\na\r\n`````\r\n')).toContain('<code>a</code>');
  });

  it.each([
    ['c++', 'c++'],
    ['C#', 'c#'],
    ['objective-c', 'objective-c'],
    ['py3 other words', 'py3'],
    ['x{y}', ''],
    ['', ''],
  ])('language word of %j is %j', (info, word) => {
    expect(fenceLanguage(info)).toBe(word);
  });

  it('renders a code block without a usable word without language attributes', () => {
    expect(renderMarkdown('```x{y}\nq\n```\n')).toContain('<pre><code>q</code></pre>');
  });

  it('makes a diagram placeholder for mermaid in any letter case', () => {
    const html = renderMarkdown('text\n\n```MerMaid\ngraph "A" --> B\n```\n');
    expect(html).toContain(
      '<div class="mermaid-diagram" data-mermaid-source="graph &quot;A&quot; --&gt; B" data-source-line="3"></div>\n',
    );
  });
});

describe('images', () => {
  it.each([
    ['https://example.com/a.png', 'direct'],
    ['HTTP://example.com/a.png', 'direct'],
    ['data:image/png;base64,AAAA', 'direct'],
    ['pics/a.png', 'local'],
    ['C:\\pics\\a.png', 'local'],
    ['c:/pics/a.png', 'local'],
    ['\\\\server\\share\\a.png', 'local'],
    ['/abs/a.png', 'local'],
    ['ftp://host/a.png', 'blocked'],
    ['file:///c:/a.png', 'blocked'],
    ['//host/a.png', 'blocked'],
    ['%E0%A4%A', 'blocked'],
    ['', 'blocked'],
  ])('%j is %s', (src, kind) => {
    expect(classifyImageSource(src).kind).toBe(kind);
  });

  it('gives a local image the placeholder and keeps its source', () => {
    const html = renderMarkdown('![alt](pics/my%20pic.png)');
    expect(html).toContain(`src="${imagePlaceholder}"`);
    expect(html).toContain('data-resource-src="pics/my%20pic.png"');
  });

  it('keeps web images as they are', () => {
    expect(renderMarkdown('![a](https://example.com/x.png)')).toContain('src="https://example.com/x.png"');
  });

  it('blocks protocol-relative images', () => {
    const html = renderMarkdown('![a](//example.com/x.png)');
    expect(html).toContain('data-blocked-src="//example.com/x.png"');
    expect(html).toContain('title="Image source is blocked"');
  });
});

describe('raw HTML and links', () => {
  it('renders raw inline HTML through the filter', () => {
    expect(renderMarkdown('a <b>b</b> <a href="x">c</a>')).toContain('a <b>b</b> &lt;a href=&quot;x&quot;&gt;c&lt;/a&gt;');
  });

  it('shows an HTML comment as text', () => {
    expect(renderMarkdown('<!-- hidden -->')).toContain('&lt;!-- hidden --&gt;');
  });

  it('links bare web addresses', () => {
    expect(renderMarkdown('see https://example.com now')).toContain('<a href="https://example.com">https://example.com</a>');
  });

  it('does not replace quotes typographically or break single lines', () => {
    const html = renderMarkdown('"quoted" -- text\nnext');
    expect(html).toContain('&quot;quoted&quot; -- text\nnext');
    expect(html).not.toContain('<br>');
  });
});
