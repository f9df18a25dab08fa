// The stylesheet of an exported document: the preview's own rules, taken from
// the page's loaded stylesheets (so that the export looks exactly like the
// preview and no second copy of them is bundled), KaTeX's rules and fonts
// (already inlined as data: URLs in the page's stylesheet) only when the
// document has math, and the rules for a page of its own and for print.

/** The few members of the CSS object model this module reads. */
interface RuleLike {
  readonly cssText: string;
}
interface StyleRuleLike extends RuleLike {
  readonly selectorText: string;
}
interface GroupRuleLike extends RuleLike {
  readonly cssRules: ArrayLike<RuleLike>;
  readonly conditionText?: string;
  readonly media?: { readonly mediaText: string };
}
interface FontFaceRuleLike extends RuleLike {
  readonly style: { getPropertyValue(name: string): string };
}
export interface SheetLike {
  readonly cssRules: ArrayLike<RuleLike>;
}

// What the preview's content is made of. Rules about the window around it
// (title bar, tabs, editor, find bar) never name these.
const previewSelector = /\.(?:markdown-preview|mermaid-diagram|code-block|broken-image|markdown-alert|footnotes?|task-box|math-)/;
const mathSelector = /\.katex/;

function isStyleRule(rule: RuleLike): rule is StyleRuleLike {
  return typeof (rule as Partial<StyleRuleLike>).selectorText === 'string';
}
function isGroupRule(rule: RuleLike): rule is GroupRuleLike {
  return (rule as Partial<GroupRuleLike>).cssRules !== undefined && /^@(?:media|supports)\b/.test(rule.cssText);
}
function isFontFace(rule: RuleLike): rule is FontFaceRuleLike {
  return rule.cssText.startsWith('@font-face');
}

function keptRules(rules: ArrayLike<RuleLike>, math: boolean, out: string[]): void {
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i];
    if (isStyleRule(rule)) {
      if (previewSelector.test(rule.selectorText) || (math && mathSelector.test(rule.selectorText))) out.push(rule.cssText);
    } else if (isGroupRule(rule)) {
      const inner: string[] = [];
      keptRules(rule.cssRules, math, inner);
      if (inner.length === 0) continue;
      const at = rule.cssText.startsWith('@media') ? '@media' : '@supports';
      const condition = rule.media?.mediaText ?? rule.conditionText ?? '';
      out.push(`${at} ${condition} {\n${inner.join('\n')}\n}`);
    } else if (math && isFontFace(rule)) {
      const family = rule.style.getPropertyValue('font-family').replace(/["']/g, '').trim();
      if (family.startsWith('KaTeX')) out.push(rule.cssText);
    }
  }
}

/**
 * The rules of `sheets` the exported preview needs. A sheet whose rules
 * cannot be read (another origin) is passed over.
 */
export function previewRules(sheets: Iterable<SheetLike>, math: boolean): string {
  const out: string[] = [];
  for (const sheet of sheets) {
    let rules: ArrayLike<RuleLike>;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    keptRules(rules, math, out);
  }
  return out.join('\n');
}

export interface Fonts {
  ui: string;
  mono: string;
}

/** The page's font stacks, which the preview's rules name through variables. */
export function pageFonts(root: Element): Fonts {
  const style = getComputedStyle(root);
  return {
    ui: style.getPropertyValue('--font-ui').trim() || 'system-ui, sans-serif',
    mono: style.getPropertyValue('--font-mono').trim() || 'monospace',
  };
}

/** Rules of the exported page itself: a document of its own, and paper. */
export function documentRules(fonts: Fonts): string {
  return `:root {
  --font-ui: ${fonts.ui};
  --font-mono: ${fonts.mono};
  color-scheme: light;
}
html, body { margin: 0; }
body.markdown-preview { overflow: visible; height: auto; min-height: 100vh; box-sizing: border-box; }
img { max-width: 100%; }
/* On paper nothing scrolls: the preview's rules for code (kept on one line,
   scrolled sideways) give way, whatever their specificity. */
@media print {
  body.markdown-preview { padding: 0; min-height: 0; }
  .markdown-preview__content { max-width: none; }
  h1, h2, h3, h4, h5, h6 { break-after: avoid !important; page-break-after: avoid !important; break-inside: avoid; }
  pre, pre code { white-space: pre-wrap !important; overflow-wrap: anywhere !important; }
  pre, .mermaid-diagram { overflow: visible !important; }
  .code-block, .mermaid-diagram, .katex-display, img, tr, blockquote { break-inside: avoid; }
}`;
}

