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

export const listIndent = '  ';

/** Whether Tab and Shift+Tab should indent `line` as a list item rather than insert a tab. */
export function isListItem(line: string): boolean {
  return listItem.test(line);
}

/** How many leading characters Shift+Tab removes from a list item: one indent step at most. */
export function outdentWidth(line: string): number {
  if (line.startsWith('\t')) return 1;
  let n = 0;
  while (n < listIndent.length && line[n] === ' ') n++;
  return n;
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
