import { describe, expect, it } from 'vitest';
import { SlugCounter, slugFamily, slugify } from './markdownExtras';
import { renderMarkdown } from './markdownRenderer';

describe('heading anchors', () => {
  it.each([
    ['Getting Started', 'getting-started'],
    ['What is it?', 'what-is-it'],
    ['C++ & C#', 'c--c'],
    ['  two  spaces ', '--two--spaces-'],
    ['snake_case and kebab-case', 'snake_case-and-kebab-case'],
    ['Déjà Vu', 'déjà-vu'],
    ['Über 100% «sicher»', 'über-100-sicher'],
    ['日本語の見出し', '日本語の見出し'],
    ['Emoji 🎉 party', 'emoji--party'],
    ['!!!', ''],
  ])('%j becomes %j', (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });

  it.each([
    ['repeats get numbers', ['a', 'a', 'a'], ['a', 'a-1', 'a-2']],
    ['a written number is not taken twice', ['a', 'a', 'a-1'], ['a', 'a-1', 'a-1-1']],
    ['a written number first', ['a-1', 'a', 'a'], ['a-1', 'a', 'a-2']],
    ['other names keep theirs', ['a', 'b', 'a'], ['a', 'b', 'a-1']],
  ])('%s', (_name, slugs, expected) => {
    const counter = new SlugCounter();
    expect(slugs.map((s) => counter.next(s))).toEqual(expected);
  });

  it('goes on from the anchors of the headings before a region', () => {
    const counter = new SlugCounter(['a', 'a']);
    expect(counter.next('a')).toBe('a-2');
  });

  it.each([
    ['a-1-2', 'a'],
    ['a', 'a'],
    ['v2', 'v2'],
    ['2024-01-05', '2024'],
  ])('family of %j is %j', (slug, family) => {
    expect(slugFamily(slug)).toBe(family);
  });

  it('renders prefixed ids from the heading text, inline markup included', () => {
    const html = renderMarkdown('# Intro\n\n## The `run` *command*\n\n> # Intro\n\n# ???\n');
    expect(html).toContain('<h1 data-source-line="1" id="user-content-intro">');
    expect(html).toContain('<h2 data-source-line="3" id="user-content-the-run-command">');
    expect(html).toContain('<h1 data-source-line="5" id="user-content-intro-1">');
    expect(html).toContain('<h1 data-source-line="7">???</h1>');
  });

  it('never lets a heading name a page global', () => {
    const html = renderMarkdown('# location\n\n# alert\n');
    expect(html).not.toMatch(/id="(location|alert)"/);
    expect(html).toContain('id="user-content-location"');
  });
});

describe('footnotes', () => {
  const html = renderMarkdown('Text[^b] and more[^a] and ^[inline] and again[^b].\n\n[^a]: Note A.\n[^b]: Note B.\n');

  it('numbers notes in the order of their first reference, with prefixed ids', () => {
    expect(html).toContain('<sup class="footnote-ref"><a href="#fn1" id="user-content-fnref1">[1]</a></sup>');
    expect(html).toContain('<a href="#fn2" id="user-content-fnref2">[2]</a>');
    expect(html).toContain('<a href="#fn3" id="user-content-fnref3">[3]</a>');
    expect(html).toContain('<a href="#fn1" id="user-content-fnref1:1">[1:1]</a>');
    expect(html).toMatch(/<li id="user-content-fn1" class="footnote-item"><p>Note B\. <a href="#fnref1" class="footnote-backref"[^>]*>.*<a href="#fnref1:1"/);
    expect(html).toContain('<li id="user-content-fn3" class="footnote-item"><p>inline');
  });

  it('gives the gathered notes no source lines, which would run backwards', () => {
    const notes = html.slice(html.indexOf('<section class="footnotes">'));
    expect(notes).not.toContain('data-source-line');
  });

  it('leaves a reference without a definition as text', () => {
    expect(renderMarkdown('See [^missing].\n')).toBe('<p data-source-line="1">See [^missing].</p>\n');
  });
});

describe('alerts', () => {
  it.each([
    ['NOTE', 'note', 'Note'],
    ['TIP', 'tip', 'Tip'],
    ['IMPORTANT', 'important', 'Important'],
    ['WARNING', 'warning', 'Warning'],
    ['CAUTION', 'caution', 'Caution'],
    ['caution', 'caution', 'Caution'],
  ])('[!%s] makes a %s alert', (marker, kind, title) => {
    const html = renderMarkdown(`Before\n\n> [!${marker}]\n> Be *careful*.\n`);
    expect(html).toMatch(
      new RegExp(`<div class="markdown-alert markdown-alert--${kind}" data-source-line="3"><p class="markdown-alert__title"><svg [^]*?</svg>${title}</p>\\n<p data-source-line="4">Be <em>careful</em>.</p>\\n</div>`),
    );
    expect(html).not.toContain('blockquote');
  });

  it.each([
    ['an unknown kind', '> [!DANGER]\n> x\n'],
    ['text after the marker', '> [!NOTE] <img src=x onerror=alert(1)>\n> x\n'],
    ['a marker that is not first', '> x\n> [!NOTE]\n'],
  ])('%s stays a block quote', (_name, text) => {
    const html = renderMarkdown(text);
    expect(html).toContain('<blockquote');
    expect(html).not.toContain('markdown-alert');
    expect(html).not.toContain('<img');
  });

  it('shows only the title for a marker alone, and nests in lists and other alerts', () => {
    expect(renderMarkdown('> [!TIP]\n')).toMatch(/^<div class="markdown-alert markdown-alert--tip" data-source-line="1"><p class="markdown-alert__title">.*Tip<\/p>\n<\/div>\n$/);
    const nested = renderMarkdown('- item\n\n  > [!WARNING]\n  > > [!NOTE]\n  > > inner\n');
    expect(nested).toContain('markdown-alert--warning');
    expect(nested).toContain('markdown-alert--note');
    expect(nested.match(/<\/div>/g)).toHaveLength(2);
  });
});

describe('math', () => {
  it('renders inline, display, and fenced formulas with KaTeX, blocks with their line', () => {
    const html = renderMarkdown('Area $\\pi r^2$ here.\n\n$$\n\\frac{a}{b}\n$$\n\n```math\nx+1\n```\n');
    expect(html).toMatch(/<p data-source-line="1">Area <span class="katex">.*<annotation encoding="application\/x-tex">\\pi r\^2<\/annotation>.*<\/span> here\.<\/p>/);
    expect(html).toMatch(/<div class="math-block" data-source-line="3"><span class="katex-display">.*<mfrac>/);
    expect(html).toMatch(/<div class="math-block" data-source-line="7"><span class="katex-display">.*<mo>\+<\/mo>/);
  });

  it.each([
    ['prices', 'It costs $5 and $10.', 'It costs $5 and $10.'],
    ['an escaped dollar', 'Just \\$x$ here.', 'Just $x$ here.'],
    ['code', '`$x$`', '<code>$x$</code>'],
  ])('leaves %s as text', (_name, text, shown) => {
    const html = renderMarkdown(text);
    expect(html).not.toContain('katex');
    expect(html).toContain(shown);
  });

  it('shows a formula KaTeX rejects as its source with the message as a tooltip', () => {
    const html = renderMarkdown('Bad $\\frac{<b>$ formula.\n');
    expect(html).toMatch(/<code class="math-error" title="KaTeX parse error: [^"]*">\\frac\{&lt;b&gt;<\/code>/);
  });

  it.each([
    ['\\href{javascript:alert(1)}{x}'],
    ['\\url{javascript:alert(1)}'],
    ['\\htmlId{location}{x}'],
    ['\\htmlClass{code-copy}{x}'],
    ['\\htmlStyle{background:url(https://example.com/)}{x}'],
    ['\\includegraphics{https://example.com/x.png}'],
  ])('trusts nothing in %s', (tex) => {
    const html = renderMarkdown(`$${tex}$`);
    expect(html).not.toMatch(/href=|<img|id="location"|class="code-copy"|style="[^"]*url\(/);
  });

  it('stops a formula that expands without end', () => {
    const html = renderMarkdown('$\\def\\a{\\a\\a}\\a$');
    expect(html).toContain('class="math-error"');
  });
});
