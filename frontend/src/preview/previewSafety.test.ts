// @vitest-environment jsdom
// Whatever a document holds, the preview it renders into may hold only the
// renderer's own elements and harmless raw tags: no script, no event
// attributes, no element that navigates, loads or restyles the page, no
// link to a script URL and no id that could stand for a page global.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { allowedTags } from './filterHtml';
import { idPrefix } from './markdownExtras';
import { imagePlaceholder, renderMarkdown } from './markdownRenderer';

const html = 'http://www.w3.org/1999/xhtml';
const svg = 'http://www.w3.org/2000/svg';
const mathml = 'http://www.w3.org/1998/Math/MathML';

// Elements the renderer writes itself: links, images, checkboxes, the copy
// button, footnotes, alert and copy icons, and KaTeX's HTML, SVG and MathML.
const allowed: Record<string, ReadonlySet<string>> = {
  [html]: new Set([...allowedTags, 'a', 'img', 'input', 'button', 'section', 'sup', 'hr']),
  [svg]: new Set(['svg', 'path', 'rect', 'circle', 'line']),
  [mathml]: new Set([
    'math', 'semantics', 'annotation', 'mrow', 'mi', 'mn', 'mo', 'ms', 'mtext', 'mspace', 'msup', 'msub',
    'msubsup', 'mfrac', 'msqrt', 'mroot', 'mover', 'munder', 'munderover', 'mtable', 'mtr', 'mtd', 'mstyle',
    'mpadded', 'mphantom', 'menclose', 'mlabeledtr',
  ]),
};

const scriptUrl = /^(?:javascript|vbscript|data|file|blob):/i;

/** Every way the rendered DOM of `markdown` breaks the sandbox, as readable lines. */
function violations(markdown: string): string[] {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(markdown);
  const found: string[] = [];
  for (const element of box.querySelectorAll('*')) {
    const name = element.localName;
    if (!allowed[element.namespaceURI ?? '']?.has(name)) found.push(`element <${name}> (${element.namespaceURI})`);
    for (const attribute of element.attributes) {
      const attr = attribute.name.toLowerCase();
      // Control characters and blanks inside a URL are dropped by the browser before the scheme is read.
      const value = [...attribute.value].filter((c) => c.charCodeAt(0) > 0x20).join('');
      if (attr.startsWith('on')) found.push(`event attribute ${attr} on <${name}>`);
      if (/^(?:xlink:)?href$/.test(attr) && (name !== 'a' || scriptUrl.test(value))) found.push(`${attr}="${value}" on <${name}>`);
      if (attr === 'src' && !(name === 'img' && (value === imagePlaceholder || /^(?:https?:|data:image\/(?:gif|png|jpeg|webp);)/i.test(value)))) {
        found.push(`src="${value}" on <${name}>`);
      }
      if (['action', 'formaction', 'srcdoc', 'srcset', 'background', 'poster', 'target', 'http-equiv', 'xmlns:xlink'].includes(attr)) {
        found.push(`${attr} on <${name}>`);
      }
      if (attr === 'id' && !attribute.value.startsWith(idPrefix)) found.push(`id="${attribute.value}"`);
      if (attr === 'style' && /url\(|expression|javascript|@import|behavior/i.test(value)) found.push(`style="${attribute.value}"`);
      if (attr === 'class' && /(^|\s)code-copy(\s|$)/.test(attribute.value) && name !== 'button') found.push('a copy button class');
    }
  }
  return found;
}

// Known tricks, each of which has broken some sanitiser somewhere.
const tricks = [
  '<script>window.pwned = 1</script>',
  '<SCRIPT SRC=https://example.com/x.js></SCRIPT>',
  '<img src=x onerror="window.pwned = 1">',
  '<img src="javascript:window.pwned=1">',
  '<svg onload=window.pwned=1>',
  '<svg><script>window.pwned=1</script></svg>',
  '<svg><a xlink:href="javascript:window.pwned=1"><text>x</text></a></svg>',
  '<svg><animate onbegin=window.pwned=1 attributeName=x dur=1s>',
  '<math><mtext><table><mglyph><style><img src=x onerror=window.pwned=1>',
  '<math href="javascript:window.pwned=1">x</math>',
  '<math><maction actiontype="statusline#" xlink:href="javascript:window.pwned=1">x</maction></math>',
  '<div onclick="window.pwned=1" class="x" style="background:url(javascript:1)">d</div>',
  '<details open ontoggle=window.pwned=1>',
  '<p style="width: expression(alert(1))">x</p>',
  '<a href="javascript:window.pwned=1">x</a>',
  '<iframe src="javascript:window.pwned=1"></iframe>',
  '<iframe srcdoc="<script>parent.pwned=1</script>">',
  '<object data="javascript:window.pwned=1">',
  '<embed src="data:text/html,<script>window.pwned=1</script>">',
  '<base href="javascript:/">',
  '<meta http-equiv="refresh" content="0;url=javascript:window.pwned=1">',
  '<link rel="stylesheet" href="https://example.com/x.css">',
  '<style>@import "https://example.com/x.css"; body{background:url(javascript:1)}</style>',
  '<form action="javascript:window.pwned=1"><button formaction="javascript:1">x</button></form>',
  '<input autofocus onfocus=window.pwned=1>',
  '<input type="image" src="javascript:1">',
  '<video><source onerror=window.pwned=1></video>',
  '<body onload=window.pwned=1>',
  '<template><img src=x onerror=window.pwned=1></template>',
  '<noscript><p title="</noscript><img src=x onerror=window.pwned=1>">',
  '<b <img src=x onerror=window.pwned=1>>',
  '<<script>script>window.pwned=1<</script>/script>',
  '<div\nonclick=window.pwned=1>x</div>',
  '<div/onclick=window.pwned=1>x</div>',
  '<!--><img src=x onerror=window.pwned=1>-->',
  '<![CDATA[<img src=x onerror=window.pwned=1>]]>',
  '<p id="location">clobber</p>',
  '<form name="document"><input name="cookie"></form>',
  '&lt;img src=x onerror=window.pwned=1&gt;',
  '&#60;script&#62;window.pwned=1&#60;/script&#62;',
  '[x](javascript:window.pwned=1)',
  '[x](JaVaScRiPt:window.pwned=1)',
  '[x](&#106;avascript:window.pwned=1)',
  '[x](java\tscript:window.pwned=1)',
  '[x](vbscript:msgbox)',
  '[x](data:text/html;base64,PHNjcmlwdD5wYXJlbnQucHduZWQ9MTwvc2NyaXB0Pg==)',
  '[x](file:///etc/passwd)',
  '![x](javascript:window.pwned=1)',
  '![x](data:image/svg+xml,<svg onload=window.pwned=1>)',
  '![x" onerror="window.pwned=1](https://example.com/a.png)',
  '[x][r]\n\n[r]: javascript:window.pwned=1',
  '<javascript:window.pwned=1>',
  'www.example.com/"onmouseover="window.pwned=1',
  '```js" onclick="window.pwned=1\ncode\n```',
  '```mermaid\n<img src=x onerror=window.pwned=1>\n```',
  '# <img src=x onerror=window.pwned=1>',
  '> [!NOTE] <img src=x onerror=window.pwned=1>\n> body',
  '> [!NOTE]\n> <script>window.pwned=1</script>',
  'note[^<img src=x onerror=1>]\n\n[^<img src=x onerror=1>]: <script>x</script>',
  '^[<img src=x onerror=window.pwned=1>]',
  '$\\href{javascript:window.pwned=1}{x}$',
  '$\\url{javascript:window.pwned=1}$',
  '$\\htmlId{location}{x}$',
  '$\\htmlData{onclick=window.pwned=1}{x}$',
  '$\\includegraphics{javascript:1}$',
  '$x</span><img src=x onerror=window.pwned=1>$',
  '$$\n\\text{<script>window.pwned=1</script>}\n$$',
  '$\\color{red" onmouseover="window.pwned=1}{x}$',
  '- [x] <img src=x onerror=window.pwned=1>',
  '| <img src=x onerror=window.pwned=1> |\n|---|\n| x |',
];

describe('the rendered preview is a sandbox', () => {
  it.each(tricks.map((t) => [t]))('%s', (trick) => {
    expect(violations(trick)).toEqual([]);
    // The same trick inside the blocks that give it another context.
    for (const wrapped of [`- ${trick}`, `> ${trick}`, `> [!TIP]\n> ${trick}`, `text[^n]\n\n[^n]: ${trick}`, `*${trick}*`]) {
      expect(violations(wrapped), wrapped).toEqual([]);
    }
  });

  // Pieces of Markdown and raw HTML that combine into broken and nested constructs.
  const piece = fc.oneof(
    fc.constantFrom(...tricks),
    fc.constantFrom(
      '<div>', '</div>', '<b>', '</b>', '<details open>', '<svg>', '<math>', '</math>', '<a href="', '">', '<img ',
      ' src=x', ' onerror=alert(1)', '<', '>', '"', "'", '=', '/', '&#', ';', 'javascript:', '\n', '\n\n', '> ', '- ',
      '# ', '[', '](', ')', '![', '$', '$$\n', '`', '```\n', '[^1]', '[^1]: ', '^[', ']', '> [!NOTE]\n', '|', '---',
    ),
    fc.string({ maxLength: 12 }),
  );

  it('holds for generated Markdown and raw HTML', () => {
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 24 }), (pieces) => {
        const markdown = pieces.join('');
        const found = violations(markdown);
        if (found.length > 0) throw new Error(`${JSON.stringify(markdown)}: ${found.join('; ')}`);
      }),
      { numRuns: 600 },
    );
  });
});
