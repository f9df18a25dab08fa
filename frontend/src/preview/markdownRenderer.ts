// The page's Markdown renderer: markdown-it with raw HTML filtered, source
// lines on every block, task-list boxes, code blocks with a copy button,
// diagram placeholders and images that never load from the disk directly.
import MarkdownIt, { type StateCore, type Token } from 'markdown-it';
import { checkboxHtml, escapeHtml, filterHtml } from './filterHtml';
import { installExtras, installHeadingIds, renderMathBlock } from './markdownExtras';
import { taskMarkerOn } from './taskMarker';

export const imagePlaceholder = 'data:image/gif;base64,R0lGODlhAQABAAD/ACwAAAAAAQABAAACADs=';

const copyIcon =
  '<svg class="code-copy__copy" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><rect x="5.5" y="5.5" width="8" height="8" rx="1.5" fill="none" stroke="currentColor"/><path d="M10.5 3.5v-.5a1.5 1.5 0 0 0-1.5-1.5H4A1.5 1.5 0 0 0 2.5 3v5A1.5 1.5 0 0 0 4 9.5h.5" fill="none" stroke="currentColor"/></svg>';
const checkIcon =
  '<svg class="code-copy__success" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>';

const closingFenceLine = /^ {0,3}(`+|~+)[\t ]*$/;

/** Marks fences closed by a marker line, and puts the first source line on every block. */
function sourceLinesRule(state: StateCore): void {
  const lines = state.src.split('\n');
  // A region of a longer document is parsed on its own; its lines count from the region's first line.
  const offset = typeof state.env?.tavloLineOffset === 'number' ? (state.env.tavloLineOffset as number) : 0;
  let inFootnotes = false;
  for (const token of state.tokens) {
    // Footnote texts are gathered at the end from wherever they were written:
    // their lines would run backwards there and mislead scroll sync.
    if (token.type === 'footnote_block_open') inFootnotes = true;
    else if (token.type === 'footnote_block_close') inFootnotes = false;
    if (!token.map || inFootnotes) continue;
    if (token.type === 'fence') {
      const [start, end] = token.map;
      // A fence that ran to the end of the document has no closing line of its own.
      const lastLine = end - 1 > start ? (lines[end - 1] ?? '').replace(/\r$/, '') : '';
      const m = closingFenceLine.exec(lastLine);
      const marker = token.markup;
      token.meta = {
        ...(token.meta ?? {}),
        tavloClosedFence: m !== null && m[1][0] === marker[0] && m[1].length >= marker.length,
      };
    }
    if (
      token.nesting === 1 ||
      token.type === 'fence' ||
      token.type === 'code_block' ||
      token.type === 'html_block' ||
      token.type === 'math_block'
    ) {
      token.attrSet('data-source-line', String(token.map[0] + 1 + offset));
    }
  }
}

const taskMarker = /^\[[ xX]\]\s+/;

/**
 * Turns a leading "[ ]" or "[x]" of any inline run into a checkbox. A box
 * whose source line opens with that marker (a task item, or a paragraph of
 * one) carries the line and can be ticked; one elsewhere (a table cell, a
 * heading) has no line of its own to edit and stays disabled.
 */
function taskListsRule(state: StateCore): void {
  const offset = typeof state.env?.tavloLineOffset === 'number' ? (state.env.tavloLineOffset as number) : 0;
  let lines: string[] | undefined;
  let inFootnotes = false;
  for (const token of state.tokens) {
    // Footnote texts stand at the end, away from their lines: their boxes are not tasks to tick.
    if (token.type === 'footnote_block_open') inFootnotes = true;
    else if (token.type === 'footnote_block_close') inFootnotes = false;
    if (token.type !== 'inline' || !taskMarker.test(token.content)) continue;
    const checked = /^\[[xX]\]/.test(token.content);
    token.content = token.content.replace(taskMarker, '');
    const children = token.children ?? [];
    const firstText = children.find((child) => child.type === 'text');
    if (firstText) firstText.content = firstText.content.replace(taskMarker, '');
    const box = new state.Token('task_box', 'input', 0);
    let line: number | undefined;
    if (token.map && !inFootnotes) {
      lines ??= state.src.split('\n');
      if (taskMarkerOn(lines[token.map[0]] ?? '')?.checked === checked) line = token.map[0] + 1 + offset;
    }
    box.meta = { checked, line };
    token.children = [box, ...children];
  }
}

function renderTaskBox(token: Token): string {
  const { checked, line } = token.meta as { checked: boolean; line: number | undefined };
  if (line === undefined) return checkboxHtml(checked);
  return `<input type="checkbox" class="task-box" data-source-line="${line}"${checked ? ' checked' : ''}>`;
}

const usableLanguage = /^[a-z0-9_+#.-]+$/;

/** The language word of a fence's info string, lower-cased, or empty when unusable. */
export function fenceLanguage(info: string): string {
  const word = (info.trim().split(/\s+/)[0] ?? '').toLowerCase();
  return usableLanguage.test(word) ? word : '';
}

function renderFence(token: Token): string {
  let text = token.content;
  if (token.meta?.tavloClosedFence === true && text.endsWith('\n')) text = text.slice(0, -1);
  const line = token.attrGet('data-source-line');
  const lineAttr = line !== null ? ` data-source-line="${escapeHtml(String(line))}"` : '';
  const language = fenceLanguage(token.info);
  if (language === 'mermaid') {
    return `<div class="mermaid-diagram" data-mermaid-source="${escapeHtml(text)}"${lineAttr}></div>\n`;
  }
  if (language === 'math') return renderMathBlock(text, lineAttr);
  const codeAttrs = language !== '' ? ` class="language-${escapeHtml(language)}" data-language="${escapeHtml(language)}"` : '';
  return (
    `<div class="code-block"${lineAttr}>` +
    `<button type="button" class="code-copy" data-copy-code aria-label="Copy code" title="Copy code">${copyIcon}${checkIcon}</button>` +
    `<pre><code${codeAttrs}>${escapeHtml(text)}</code></pre></div>\n`
  );
}

const webImage = /^https?:\/\//i;
const inlineImage = /^data:image\/(?:gif|png|jpeg|webp);/i;
const windowsPath = /^[a-z]:[\\/]/i;
const urlScheme = /^[a-z][a-z0-9+.-]*:/i;

export type ImageSource =
  | { kind: 'direct' }
  | { kind: 'local' }
  | { kind: 'blocked' };

/** How an image source (as markdown-it normalised it) is loaded. */
export function classifyImageSource(src: string): ImageSource {
  let decoded: string;
  try {
    decoded = decodeURIComponent(src);
  } catch {
    decoded = '';
  }
  if (webImage.test(decoded) || inlineImage.test(decoded)) return { kind: 'direct' };
  if (decoded !== '') {
    if (windowsPath.test(decoded) || decoded.startsWith('\\\\')) return { kind: 'local' };
    if (!urlScheme.test(decoded) && !decoded.startsWith('//')) return { kind: 'local' };
  }
  return { kind: 'blocked' };
}

function attrText(token: Token, name: string): string | undefined {
  const value = token.attrGet(name);
  return value === null || value === undefined ? undefined : String(value);
}

function createRenderer() {
  const md = new MarkdownIt('default', { html: true, linkify: true, typographer: false, breaks: false });
  installExtras(md);
  md.core.ruler.push('tavlo_source_lines', sourceLinesRule);
  md.core.ruler.push('tavlo_task_lists', taskListsRule);
  installHeadingIds(md);

  md.renderer.rules.html_block = (tokens, idx) =>
    filterHtml(tokens[idx].content, attrText(tokens[idx], 'data-source-line'));
  md.renderer.rules.html_inline = (tokens, idx) => filterHtml(tokens[idx].content);
  md.renderer.rules.fence = (tokens, idx) => renderFence(tokens[idx]);
  md.renderer.rules.task_box = (tokens, idx) => renderTaskBox(tokens[idx]);

  const defaultImage = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const src = attrText(token, 'src') ?? '';
    const source = classifyImageSource(src);
    if (source.kind === 'local') {
      token.attrSet('src', imagePlaceholder);
      token.attrSet('data-resource-src', src);
    } else if (source.kind === 'blocked') {
      token.attrSet('src', imagePlaceholder);
      token.attrSet('data-blocked-src', src);
      token.attrSet('title', 'Image source is blocked');
    }
    return defaultImage(tokens, idx, options, env, self);
  };
  return md;
}

const renderer = createRenderer();

/** The page's one renderer, for callers that parse and render in parts. */
export function markdownRenderer(): ReturnType<typeof createRenderer> {
  return renderer;
}

export function renderMarkdown(source: string): string {
  return renderer.render(source);
}
