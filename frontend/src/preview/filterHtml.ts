// Raw HTML in a document is reduced to a fixed set of harmless tags without
// attributes. Everything else, including comments, is shown as text.

export const allowedTags: ReadonlySet<string> = new Set([
  'article', 'aside', 'b', 'blockquote', 'br', 'caption', 'code', 'col', 'colgroup', 'dd', 'del', 'details',
  'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header',
  'hr', 'i', 'ins', 'kbd', 'li', 'main', 'mark', 'ol', 'p', 'pre', 's', 'section', 'small', 'span', 'strong',
  'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul',
]);

/** Tags that may carry the block's source line. */
export const sourceLineTags: ReadonlySet<string> = new Set([
  'article', 'aside', 'blockquote', 'details', 'div', 'dl', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5',
  'h6', 'header', 'hr', 'main', 'ol', 'p', 'pre', 'section', 'table', 'ul',
]);

const voidClosingTags: ReadonlySet<string> = new Set(['br', 'col', 'hr']);

const tagPattern = /<!--[\s\S]*?-->|<![^>]*>|<\/?[^>]*>/g;
const tagParts = /^<\s*(\/?)\s*([a-z][a-z0-9-]*)(?:\s[^<>]*?)?\s*(\/?)>$/i;
const checkedAttribute = /\schecked(?:\s|=|\/?>)/i;
const openAttribute = /\sopen(?:\s|=|\/?>)/i;

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : '&quot;'));
}

/**
 * The only form of input element raw HTML becomes: a disabled checkbox, which
 * edits nothing. (The renderer's own task boxes, which do, are made in markdownRenderer.ts.)
 */
export function checkboxHtml(checked: boolean): string {
  return checked ? '<input type="checkbox" disabled checked>' : '<input type="checkbox" disabled>';
}

export function filterHtml(html: string, sourceLine?: string): string {
  let out = '';
  let last = 0;
  let lineTaken = false;
  for (const match of html.matchAll(tagPattern)) {
    const tag = match[0];
    const index = match.index ?? 0;
    out += escapeHtml(html.slice(last, index));
    last = index + tag.length;

    const parts = tagParts.exec(tag);
    if (!parts) {
      out += escapeHtml(tag);
      continue;
    }
    const closing = parts[1] === '/';
    const name = parts[2].toLowerCase();
    if (closing && name === 'br') {
      out += '<br>';
      continue;
    }
    if (!closing && name === 'input') {
      out += checkboxHtml(checkedAttribute.test(tag));
      continue;
    }
    if (!allowedTags.has(name) || (closing && voidClosingTags.has(name))) {
      out += escapeHtml(tag);
      continue;
    }
    if (closing) {
      out += '</' + name + '>';
      continue;
    }
    let written = '<' + name;
    if (name === 'details' && openAttribute.test(tag)) written += ' open';
    if (sourceLine !== undefined && !lineTaken && sourceLineTags.has(name)) {
      written += ' data-source-line="' + escapeHtml(sourceLine) + '"';
      lineTaken = true;
    }
    out += written + '>';
  }
  return out + escapeHtml(html.slice(last));
}
