// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { documentRules, previewRules, type SheetLike } from './exportStyles';

// A small stand-in for the page's one stylesheet: the window's rules beside the preview's and KaTeX's.
const pageCss = `
.titlebar { color: red; }
.markdown-preview h1 { color: blue; }
.markdown-preview--light a { color: green; }
.mermaid-diagram > svg { max-width: 100%; }
.katex .mord { font-style: italic; }
@font-face { font-family: KaTeX_Main; src: url(data:font/woff2;base64,AAAA) format("woff2"); }
@font-face { font-family: "Cascadia Code"; src: url(data:font/woff2;base64,BBBB) format("woff2"); }
@media (max-width: 600px) { .markdown-preview { padding: 4px; } .tab { color: red; } }
@media print { .tab { display: none; } }
`;

function sheet(css: string): CSSStyleSheet {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
  return style.sheet!;
}

describe('previewRules', () => {
  const page = sheet(pageCss);

  it('keeps the preview\'s rules and leaves the window\'s and the math\'s out', () => {
    const css = previewRules([page], false);
    expect(css).toContain('.markdown-preview h1');
    expect(css).toContain('.markdown-preview--light a');
    expect(css).toContain('.mermaid-diagram > svg');
    expect(css).toMatch(/@media \(max-width: 600px\) \{\s*\.markdown-preview \{\s*padding: 4px;\s*\}\s*\}/);
    for (const left of ['.titlebar', '.tab', '@media print', '.katex', '@font-face']) expect(css).not.toContain(left);
  });

  it('adds KaTeX\'s rules and fonts, and only those fonts, for a document with math', () => {
    const css = previewRules([page], true);
    expect(css).toContain('.katex .mord');
    expect(css).toContain('KaTeX_Main');
    expect(css).toContain('base64,AAAA');
    expect(css).not.toContain('Cascadia');
  });

  it('passes over a sheet whose rules cannot be read', () => {
    const foreign: SheetLike = {
      get cssRules(): ArrayLike<never> {
        throw new DOMException('not allowed', 'SecurityError');
      },
    };
    expect(previewRules([foreign, page], false)).toContain('.markdown-preview h1');
  });
});

describe('documentRules', () => {
  it('keeps headings with what follows and wraps code on paper', () => {
    const css = documentRules({ ui: 'Cantarell, sans-serif', mono: 'monospace' });
    const print = css.slice(css.indexOf('@media print'));
    expect(print).toMatch(/h1, h2, h3, h4, h5, h6 \{[^}]*break-after: avoid/);
    expect(print).toMatch(/pre, pre code \{[^}]*white-space: pre-wrap/);
    expect(css).toContain('--font-ui: Cantarell, sans-serif;');
  });
});
