// The outline's logic, apart from any view: the tree the headings make, the
// rows a filter leaves, the heading a line is under, and the row the
// selection starts on. Headings come in document order from the preview's
// parse (see HeadingEntry).
import type { HeadingEntry } from '../preview/markdownExtras';

export interface OutlineRow {
  /** Index of the heading in the document's list; rows[i].index === i. */
  index: number;
  heading: HeadingEntry;
  /** 0 for a heading under no other; a skipped level (# then ###) nests one step, not two. */
  depth: number;
  /** Index of the heading this one is under, -1 for none. */
  parent: number;
  /** The text in lower case, for filtering. */
  folded: string;
}

export interface VisibleRow extends OutlineRow {
  /** False for a heading shown only because a match is under it. */
  match: boolean;
}

/** The headings as a tree, flattened in document order: a heading is under the last one before it of a smaller level. */
export function outlineRows(headings: readonly HeadingEntry[]): OutlineRow[] {
  const rows: OutlineRow[] = [];
  const open: number[] = [];
  headings.forEach((heading, index) => {
    while (open.length > 0 && headings[open[open.length - 1]].level >= heading.level) open.pop();
    const parent = open.length > 0 ? open[open.length - 1] : -1;
    rows.push({ index, heading, depth: open.length, parent, folded: heading.text.toLowerCase() });
    open.push(index);
  });
  return rows;
}

/**
 * The rows whose text holds every word of `query` (any case), each with the
 * headings it is under, so that a match keeps its place in the tree.
 */
export function filterRows(rows: readonly OutlineRow[], query: string): VisibleRow[] {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return rows.map((row) => ({ ...row, match: true }));
  const matched = new Set<number>();
  const shown = new Set<number>();
  for (const row of rows) {
    if (!words.every((w) => row.folded.includes(w))) continue;
    matched.add(row.index);
    for (let at = row.index; at !== -1 && !shown.has(at); at = rows[at].parent) shown.add(at);
  }
  return rows.filter((row) => shown.has(row.index)).map((row) => ({ ...row, match: matched.has(row.index) }));
}

/** Index of the heading that `line` (1-based) is under: the last one at or before it; -1 before the first. */
export function headingAtLine(headings: readonly HeadingEntry[], line: number): number {
  let low = 0;
  let high = headings.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (headings[mid].line <= line) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

/**
 * Where the selection starts among `visible` rows: on the heading the cursor
 * is under while nothing is typed, else on the first match; -1 for no rows.
 */
export function startingRow(visible: readonly VisibleRow[], current: number, filtering: boolean): number {
  if (visible.length === 0) return -1;
  if (!filtering) {
    const at = visible.findIndex((row) => row.index === current);
    return at >= 0 ? at : 0;
  }
  const first = visible.findIndex((row) => row.match);
  return first >= 0 ? first : 0;
}

/**
 * The row the selection moves to by `step` matching rows (context rows are
 * passed over), stopping at the first or last match.
 */
export function movedRow(visible: readonly VisibleRow[], at: number, step: number): number {
  const matches: number[] = [];
  visible.forEach((row, i) => {
    if (row.match) matches.push(i);
  });
  if (matches.length === 0) return -1;
  // Where `at` stands among the matches; a context row counts as the match before it.
  let from = -1;
  for (let i = 0; i < matches.length && matches[i] <= at; i++) from = i;
  if (from === -1 && step < 0) from = 0;
  const to = from === -1 ? step - 1 : from + step;
  return matches[Math.min(matches.length - 1, Math.max(0, to))];
}
