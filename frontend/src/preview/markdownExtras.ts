// The Markdown that people write beyond CommonMark: footnotes, TeX math,
// alert blocks and heading anchors. Everything these rules write comes from
// the renderer itself; no attribute or tag is ever taken from the document.
//
// Ids that the renderer gives to elements all start with `idPrefix`, so that
// a document cannot name an element after a global of the page (an element
// with an id becomes a property of `window`) and in-page links resolve to
// the prefixed id (see links.ts).
import type MarkdownIt from 'markdown-it';
import type { StateCore, Token } from 'markdown-it';
import footnotePlugin from 'markdown-it-footnote';
import * as mathPluginModule from '@vscode/markdown-it-katex';
import katex from 'katex';
import { escapeHtml } from './filterHtml';

export const idPrefix = 'user-content-';

// ---------------------------------------------------------------------------
// Heading anchors

/** GitHub's anchor text for a heading: lower case, punctuation dropped, blanks as hyphens. */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\p{Pc}\- ]/gu, '')
    .replace(/ /g, '-');
}

/**
 * Hands out unique anchors in document order: the second "intro" becomes
 * "intro-1", and an anchor already taken, written literally ("intro-1"),
 * moves on to the next free number.
 */
export class SlugCounter {
  private readonly occurrences = new Map<string, number>();

  constructor(previous: readonly string[] = []) {
    for (const slug of previous) this.next(slug);
  }

  next(slug: string): string {
    let result = slug;
    while (this.occurrences.has(result)) {
      const count = (this.occurrences.get(slug) ?? 0) + 1;
      this.occurrences.set(slug, count);
      result = `${slug}-${count}`;
    }
    this.occurrences.set(result, 0);
    return result;
  }
}

/**
 * The family of an anchor: what is left once every "-number" ending is
 * removed. Anchors of different families never take each other's numbers.
 */
export function slugFamily(slug: string): string {
  return slug.replace(/(?:-\d+)+$/, '');
}

function headingText(children: readonly Token[]): string {
  let text = '';
  for (const child of children) {
    if (child.type === 'text' || child.type === 'code_inline' || child.type === 'math_inline') text += child.content;
    else if (child.type === 'softbreak' || child.type === 'hardbreak') text += ' ';
  }
  return text;
}

/**
 * Gives every heading an anchor. A region of a longer document is parsed
 * with the anchors of the headings before it (`tavloSlugs` in the
 * environment), so its numbering goes on from theirs.
 */
function headingIdsRule(state: StateCore): void {
  const before = state.env?.tavloSlugs;
  const counter = new SlugCounter(Array.isArray(before) ? (before as string[]) : []);
  const tokens = state.tokens;
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.type !== 'heading_open') continue;
    const inline = tokens[i + 1];
    const slug = slugify(inline?.type === 'inline' ? headingText(inline.children ?? []) : '');
    // A heading of punctuation alone has nothing to link to.
    if (slug === '') continue;
    token.meta = { ...(token.meta ?? {}), tavloSlug: slug };
    token.attrSet('id', idPrefix + counter.next(slug));
  }
}

/** The anchors, before numbering, of the headings among `tokens`, in order. */
export function headingSlugsOf(tokens: readonly Token[]): string[] {
  const slugs: string[] = [];
  for (const token of tokens) {
    const slug = token.type === 'heading_open' ? token.meta?.tavloSlug : undefined;
    if (typeof slug === 'string') slugs.push(slug);
  }
  return slugs;
}

/** A heading as an outline lists it. */
export interface HeadingEntry {
  /** 1 to 6. */
  level: number;
  /** Its text without the Markdown around it. */
  text: string;
  /** 1-based source line. */
  line: number;
}

/** The headings among `tokens`, in order; the tokens' lines count from `lineOffset`. */
export function headingsOf(tokens: readonly Token[], lineOffset: number): HeadingEntry[] {
  const headings: HeadingEntry[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.type !== 'heading_open' || !token.map) continue;
    const inline = tokens[i + 1];
    const text = inline?.type === 'inline' ? headingText(inline.children ?? []).trim() : '';
    headings.push({ level: Number(token.tag.slice(1)), text, line: token.map[0] + 1 + lineOffset });
  }
  return headings;
}

// ---------------------------------------------------------------------------
// Alerts: a block quote whose first line is "[!NOTE]", "[!TIP]", …

export const alertKinds = ['note', 'tip', 'important', 'warning', 'caution'] as const;
export type AlertKind = (typeof alertKinds)[number];

const alertTitles: Record<AlertKind, string> = {
  note: 'Note',
  tip: 'Tip',
  important: 'Important',
  warning: 'Warning',
  caution: 'Caution',
};

const icon = (body: string) =>
  `<svg class="markdown-alert__icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">${body}</svg>`;
const alertIcons: Record<AlertKind, string> = {
  note: icon(
    '<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M8 7v4.5" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="4.75" r="1" fill="currentColor"/>',
  ),
  tip: icon(
    '<path d="M5.5 10.5C4.3 9.6 3.5 8.3 3.5 6.75a4.5 4.5 0 0 1 9 0c0 1.55-.8 2.85-2 3.75v1h-5z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><path d="M6 14h4" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>',
  ),
  important: icon(
    '<path d="M2.25 2.25h11.5v8.5H8l-3 3v-3H2.25z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><path d="M8 4.5v3" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="9.25" r=".9" fill="currentColor"/>',
  ),
  warning: icon(
    '<path d="M8 1.75l6.5 12H1.5z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><path d="M8 6v3.5" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="11.6" r=".9" fill="currentColor"/>',
  ),
  caution: icon(
    '<path d="M5.25 1.75h5.5l3.5 3.5v5.5l-3.5 3.5h-5.5l-3.5-3.5v-5.5z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><path d="M8 4.75v4" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="11.25" r=".9" fill="currentColor"/>',
  ),
};

const alertMarker = /^\[!(note|tip|important|warning|caution)\][ \t]*(?:\n|$)/i;

/**
 * Turns block quotes that start with an alert marker line into alerts. It
 * runs before inline parsing, so the marker never becomes a link and the
 * rest of the first paragraph is parsed as usual.
 */
function alertsRule(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 0; i < tokens.length; i++) {
    const open = tokens[i];
    const paragraph = tokens[i + 1];
    const inline = tokens[i + 2];
    if (open.type !== 'blockquote_open' || paragraph?.type !== 'paragraph_open' || inline?.type !== 'inline') continue;
    const marker = alertMarker.exec(inline.content);
    if (!marker) continue;
    let close = i + 1;
    while (close < tokens.length && !(tokens[close].type === 'blockquote_close' && tokens[close].level === open.level)) {
      close++;
    }
    if (close === tokens.length) continue;
    open.type = 'alert_open';
    open.tag = 'div';
    open.meta = { ...(open.meta ?? {}), tavloAlert: marker[1].toLowerCase() as AlertKind };
    tokens[close].type = 'alert_close';
    tokens[close].tag = 'div';
    inline.content = inline.content.slice(marker[0].length);
    if (inline.content === '') {
      // The marker was the whole paragraph: only the title remains.
      tokens.splice(i + 1, 3);
    } else if (paragraph.map && marker[0].endsWith('\n')) {
      // The paragraph now begins on the line after the marker, and so does its text.
      paragraph.map = [paragraph.map[0] + 1, paragraph.map[1]];
      if (inline.map) inline.map = [inline.map[0] + 1, inline.map[1]];
    }
  }
}

function renderAlertOpen(tokens: Token[], idx: number, _options: unknown, _env: unknown, self: Renderer): string {
  const token = tokens[idx];
  const kind = token.meta?.tavloAlert as AlertKind;
  return (
    `<div class="markdown-alert markdown-alert--${kind}"${self.renderAttrs(token)}>` +
    `<p class="markdown-alert__title">${alertIcons[kind]}${alertTitles[kind]}</p>\n`
  );
}

// ---------------------------------------------------------------------------
// Math

/**
 * KaTeX as the renderer uses it: untrusted input (no links, no classes,
 * ids or styles from the document), macro expansion and sizes bounded so a
 * formula cannot make the renderer spin or the page enormous.
 */
const katexOptions: katex.KatexOptions = {
  throwOnError: true,
  trust: false,
  strict: 'ignore',
  output: 'htmlAndMathml',
  maxExpand: 1000,
  maxSize: 100,
};

/** A formula as HTML; a formula KaTeX rejects shows its source, with KaTeX's message as its tooltip. */
export function renderMath(tex: string, display: boolean): string {
  try {
    return katex.renderToString(tex, { ...katexOptions, displayMode: display });
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return `<code class="math-error" title="${escapeHtml(message)}">${escapeHtml(tex)}</code>`;
  }
}

/** A display formula as a block, carrying its source line like every other block. */
export function renderMathBlock(tex: string, lineAttr: string): string {
  return `<div class="math-block"${lineAttr}>${renderMath(tex, true)}</div>\n`;
}

// ---------------------------------------------------------------------------
// Footnotes

function footnoteNumber(token: Token): string {
  return String(Number(token.meta?.id) + 1);
}

function footnoteSubId(token: Token): string {
  const sub = Number(token.meta?.subId);
  return sub > 0 ? `:${sub}` : '';
}

function renderFootnoteRef(tokens: Token[], idx: number): string {
  const token = tokens[idx];
  const n = footnoteNumber(token);
  return (
    `<sup class="footnote-ref"><a href="#fn${n}" id="${idPrefix}fnref${n}${footnoteSubId(token)}">` +
    `[${n}${footnoteSubId(token)}]</a></sup>`
  );
}

function renderFootnoteOpen(tokens: Token[], idx: number): string {
  return `<li id="${idPrefix}fn${footnoteNumber(tokens[idx])}" class="footnote-item">`;
}

function renderFootnoteAnchor(tokens: Token[], idx: number): string {
  const token = tokens[idx];
  // U+FE0E keeps the arrow a text glyph rather than an emoji.
  return ` <a href="#fnref${footnoteNumber(token)}${footnoteSubId(token)}" class="footnote-backref" aria-label="Back to the text">\u21a9\uFE0E</a>`;
}

/** Whether a piece of source may hold a footnote reference or definition (`[^x]`) or an inline note (`^[x]`). */
export function mayHoldFootnote(text: string): boolean {
  return text.includes('[^') || text.includes('^[');
}

// ---------------------------------------------------------------------------

type Markdown = InstanceType<typeof MarkdownIt>;
type Renderer = Markdown['renderer'];
type MathPlugin = (md: Markdown, options?: object) => void;
// The package is CommonJS with a default export; bundlers and Node hand it over differently.
const mathPlugin: MathPlugin =
  typeof mathPluginModule.default === 'function'
    ? (mathPluginModule.default as MathPlugin)
    : ((mathPluginModule.default as unknown as { default: MathPlugin }).default);

/** Adds the rules above to the page's renderer; core rules that need the final tokens run after `after`. */
export function installExtras(md: Markdown): void {
  footnotePlugin(md as unknown as Parameters<typeof footnotePlugin>[0]);
  md.renderer.rules.footnote_ref = renderFootnoteRef;
  md.renderer.rules.footnote_open = renderFootnoteOpen;
  md.renderer.rules.footnote_anchor = renderFootnoteAnchor;

  // Parsing of "$…$" and "$$…$$" comes from the plugin; the output is ours.
  mathPlugin(md);
  md.renderer.rules.math_inline = (tokens, idx) => renderMath(tokens[idx].content, false);
  md.renderer.rules.math_inline_block = (tokens, idx) => renderMath(tokens[idx].content, true);
  md.renderer.rules.math_block = (tokens, idx) => {
    const line = tokens[idx].attrGet('data-source-line');
    return renderMathBlock(tokens[idx].content, line !== null ? ` data-source-line="${escapeHtml(String(line))}"` : '');
  };

  md.core.ruler.after('block', 'tavlo_alerts', alertsRule);
  md.renderer.rules.alert_open = renderAlertOpen;
  md.renderer.rules.alert_close = () => '</div>\n';
}

/** Heading anchors are numbered over the final token list, footnotes included. */
export function installHeadingIds(md: Markdown): void {
  md.core.ruler.push('tavlo_heading_ids', headingIdsRule);
}
