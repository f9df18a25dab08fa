// Small editing helps for Markdown lists and emphasis, as pure functions of a
// line's text so that they can be checked without an editor.

const listItem = /^(\s*)([-*+]|(\d{1,9})([.)]))(\s+)(\[[ xX]\]\s+)?(.*)$/;

export type EnterAction =
  /** Insert this text at the cursor (a line break and the next item's marker). */
  | { kind: 'continue'; insert: string }
  /** The item is empty: turn the line into a plain empty line, ending the list. */
  | { kind: 'end' }
  /** Not a list item, or the cursor is inside the marker: Enter does what it always does. */
  | null;

/** What Enter does at `column` (0-based, in UTF-16 units) of `line`. */
export function enterInList(line: string, column: number): EnterAction {
  const m = listItem.exec(line);
  if (!m) return null;
  const [, indent, bullet, number, delimiter, gap, task = '', content] = m;
  const markerEnd = indent.length + bullet.length + gap.length + task.length;
  if (column < markerEnd) return null;
  if (content.trim() === '' && column >= line.trimEnd().length) return { kind: 'end' };
  const nextBullet = number !== undefined ? `${Number(number) + 1}${delimiter}` : bullet;
  const nextTask = task === '' ? '' : '[ ] ';
  return { kind: 'continue', insert: `\n${indent}${nextBullet}${gap}${nextTask}` };
}

/** Whether Tab and Shift+Tab should indent `line` as a list item rather than insert a tab. */
export function isListItem(line: string): boolean {
  return listItem.test(line);
}

/** Columns of leading white space, a tab counting as far as the next multiple of 4. */
export function indentWidth(line: string): number {
  let width = 0;
  for (const c of line) {
    if (c === ' ') width++;
    else if (c === '\t') width += 4 - (width % 4);
    else break;
  }
  return width;
}

/** Where an item's text starts: after its indent, marker and gap. */
function contentColumn(line: string): number {
  const m = listItem.exec(line);
  if (!m) return indentWidth(line);
  const [, , bullet, , , gap] = m;
  return indentWidth(line) + bullet.length + gap.length;
}

/**
 * The indent, in spaces, that Tab (deeper) or Shift+Tab (shallower) gives the
 * list item on `lines[at]`, by the list's own measure: one level deeper puts
 * it under the text of the item above it ("- " indents by 2, "1. " by 3);
 * one level shallower puts it where its parent item starts. Only the items
 * above, up to a line that is neither an item nor indented, count.
 * `lineAt` gives the document's lines by 0-based index.
 */
export function listIndentAfter(lineAt: (index: number) => string, at: number, deeper: boolean): number {
  const own = indentWidth(lineAt(at));
  for (let i = at - 1; i >= 0; i--) {
    const line = lineAt(i);
    if (line.trim() === '') continue;
    if (!isListItem(line)) {
      if (indentWidth(line) === 0) break;
      continue;  // an item's own continuation text
    }
    const indent = indentWidth(line);
    if (deeper && indent <= own) return Math.max(contentColumn(line), own + 1);
    if (!deeper && indent < own) return indent;
  }
  // The list's first item, or one with nothing above it to line up with.
  return deeper ? own + 2 : Math.max(0, own - 2);
}

/**
 * The selected text wrapped in `marker` ("**" bold, "*" italic), or unwrapped
 * when it is wrapped already; with `offset`, where the cursor goes in the
 * result when nothing was selected.
 */
export function toggleEmphasis(selected: string, marker: string): { text: string; cursor?: number } {
  if (selected === '') return { text: marker + marker, cursor: marker.length };
  const wrapped =
    selected.length >= 2 * marker.length &&
    selected.startsWith(marker) &&
    selected.endsWith(marker) &&
    // "**bold**" is not an italic word wrapped in "*".
    !(marker === '*' && selected.startsWith('**') && selected.endsWith('**') && !selected.startsWith('***'));
  if (wrapped) return { text: selected.slice(marker.length, selected.length - marker.length) };
  return { text: marker + selected + marker };
}
