// Find in the preview: the matches of a text in what the preview shows, the
// current one among them, and their highlights.
//
// The search walks the content element's text nodes only, so nothing outside
// the preview (editor, tabs, status bar) is ever counted. Text that is not
// shown (style sheets inside diagrams, KaTeX's MathML copy, collapsed
// details) is left out. A match may cross inline elements ("tr**ip**") but
// never a block boundary.
//
// The content is rebuilt block by block while the user types and long
// documents come in slices, so matches are StaticRanges: a removed node only
// makes its range paint nothing, and nothing here throws for it. Every change
// of the content recounts; one live Range at the current match's start (the
// browser moves it to where a removed node was) tells which match is current
// afterwards. Thousands of live ranges would each be updated on every
// mutation, which is why the matches themselves are static.
import { escapeRegExp } from '../logs/findLineMatches';

/** Elements whose text the preview never shows as text. */
const hiddenTags = new Set(['style', 'script', 'noscript', 'template', 'title', 'desc']);

/** Elements that keep their text in the line around them: a match may run through them. */
const inlineTags = new Set([
  'a', 'abbr', 'b', 'bdi', 'bdo', 'cite', 'code', 'data', 'del', 'dfn', 'em', 'font', 'i', 'ins', 'kbd', 'label',
  'mark', 'q', 's', 'samp', 'small', 'span', 'strong', 'sub', 'sup', 'time', 'tt', 'u', 'var',
]);

/**
 * The expression for a find text: literal, letter case ignored, and any white
 * space matching any white space (a soft line break shows as a space).
 * Null for an empty text.
 */
export function findPattern(text: string): RegExp | null {
  if (text === '') return null;
  let source = '';
  for (const ch of text) source += /\s/u.test(ch) ? '\\s' : escapeRegExp(ch);
  return new RegExp(source, 'giu');
}

function shown(element: Element | null): boolean {
  // jsdom has no layout: there everything counts as shown.
  return element === null || typeof element.checkVisibility !== 'function' || element.checkVisibility();
}

/** The nearest ancestor that is not inline: text nodes with different ones never join. */
function blockOf(node: Node, root: Element): Node {
  let element = node.parentElement;
  while (element && element !== root && inlineTags.has(element.localName)) element = element.parentElement;
  return element ?? root;
}

/** The non-overlapping matches of `text` in the text `root` shows, in document order. */
export function findMatches(root: Element, text: string): StaticRange[] {
  const pattern = findPattern(text);
  if (!pattern) return [];
  const matches: StaticRange[] = [];
  // One run of text nodes of the same block, searched as one string.
  let nodes: Text[] = [];
  let starts: number[] = [];
  let joined = '';
  let block: Node | null = null;
  const searchRun = () => {
    if (joined.length >= text.length) {
      let at = 0;
      pattern.lastIndex = 0;
      for (let m = pattern.exec(joined); m !== null; m = pattern.exec(joined)) {
        const end = m.index + m[0].length;
        while (starts[at + 1] <= m.index) at++;
        let last = at;
        while (last + 1 < nodes.length && starts[last + 1] < end) last++;
        if (shown(nodes[at].parentElement)) {
          matches.push(
            new StaticRange({
              startContainer: nodes[at],
              startOffset: m.index - starts[at],
              endContainer: nodes[last],
              endOffset: end - starts[last],
            }),
          );
        }
      }
    }
    nodes = [];
    starts = [];
    joined = '';
  };
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.nodeType === Node.ELEMENT_NODE &&
      (hiddenTags.has((node as Element).localName) || (node as Element).classList.contains('katex-mathml'))
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      // A block, a line break or an image between two texts ends the run.
      if (!inlineTags.has((node as Element).localName)) searchRun();
      continue;
    }
    const value = (node as Text).data;
    if (value === '') continue;
    const owner = blockOf(node, root);
    if (owner !== block) {
      searchRun();
      block = owner;
    }
    nodes.push(node as Text);
    starts.push(joined.length);
    joined += value;
  }
  searchRun();
  return matches;
}

/** A live range over a static one, for what only live ranges can do (measure, select, compare). */
export function liveRange(match: AbstractRange): Range | null {
  try {
    const range = match.startContainer.ownerDocument!.createRange();
    range.setStart(match.startContainer, match.startOffset);
    range.setEnd(match.endContainer, match.endOffset);
    return range;
  } catch {
    // The text changed under the match since the search.
    return null;
  }
}

/** The first match that starts at or after the collapsed range `at`; matches.length when none does. */
export function firstMatchFrom(matches: readonly StaticRange[], at: Range): number {
  let low = 0;
  let high = matches.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    let after: boolean;
    try {
      after = at.comparePoint(matches[mid].startContainer, matches[mid].startOffset) >= 0;
    } catch {
      // A match whose node left the page: the next recount drops it.
      after = false;
    }
    if (after) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The first match whose box is not above `top` (a client coordinate), or 0. */
export function firstMatchBelow(matches: readonly StaticRange[], top: number): number {
  let low = 0;
  let high = matches.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    const rect = liveRange(matches[mid])?.getBoundingClientRect();
    if (rect && rect.bottom > top) high = mid;
    else low = mid + 1;
  }
  return low === matches.length ? 0 : low;
}

/** The count cell: "No match", or the current match's place and the total ("3 of 4"). */
export function findLabel(text: string, current: number, total: number): string {
  if (text === '') return '';
  if (total === 0) return 'No match';
  return `${current < 0 ? 0 : (current + 1).toLocaleString()} of ${total.toLocaleString()}`;
}

const allName = 'preview-find';
const currentName = 'preview-find-current';

/** Paints the matches through the CSS highlight registry; the page's DOM is never touched. */
export function paintHighlights(matches: readonly StaticRange[], current: number): void {
  if (typeof CSS === 'undefined' || !CSS.highlights || typeof Highlight === 'undefined') return;
  if (matches.length === 0) {
    clearHighlights();
    return;
  }
  CSS.highlights.set(allName, new Highlight(...matches));
  const chosen = new Highlight(...(current >= 0 && current < matches.length ? [matches[current]] : []));
  chosen.priority = 1;
  CSS.highlights.set(currentName, chosen);
}

export function clearHighlights(): void {
  if (typeof CSS === 'undefined' || !CSS.highlights) return;
  CSS.highlights.delete(allName);
  CSS.highlights.delete(currentName);
}

/**
 * Scrolls `scroller` (and any sideways scrolling block inside it, such as a
 * wide table or code block) so that the match is in view: centred when it
 * was out of view or under `cover` (the find bar), left alone otherwise.
 */
export function revealMatch(match: StaticRange, scroller: HTMLElement, cover: DOMRect | null): void {
  const range = liveRange(match);
  if (!range) return;
  for (let element = range.startContainer.parentElement; element && element !== scroller; element = element.parentElement) {
    if (element.scrollWidth <= element.clientWidth) continue;
    const box = element.getBoundingClientRect();
    const rect = range.getBoundingClientRect();
    if (rect.left < box.left || rect.right > box.right) element.scrollLeft += rect.left - box.left - box.width / 2 + rect.width / 2;
  }
  const box = scroller.getBoundingClientRect();
  const rect = range.getBoundingClientRect();
  const covered =
    cover !== null && rect.left < cover.right && rect.right > cover.left && rect.top < cover.bottom && rect.bottom > cover.top;
  if (rect.top >= box.top && rect.bottom <= box.bottom && !covered) return;
  scroller.scrollTop += rect.top - box.top - box.height / 2 + rect.height / 2;
}
