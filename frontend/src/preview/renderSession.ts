// The preview's parsing side, run in the render worker (or on the page when no
// worker can start). It answers each text with the change of the block list
// against a list the page says it shows, so that only changed blocks cross
// to the page and only their DOM is rebuilt.
import { updateDocument, type Block, type ParsedDocument } from './blockParser';
import type { HeadingEntry } from './markdownExtras';

export interface RenderRequest {
  id: number;
  text: string;
  /** The id of the update the page shows, 0 for none. */
  base: number;
}

export interface BlockUpdate {
  id: number;
  /** The update the splice applies to; 0 when `insert` is the whole list. */
  base: number;
  /** Blocks [start, start + deleteCount) of the base list are replaced by `insert` (keys). */
  start: number;
  deleteCount: number;
  insert: string[];
  /** Source-line values of every block of the new list, flattened, with each block's count. */
  lines: Int32Array;
  lineCounts: Int32Array;
  parse: 'same' | 'region' | 'whole';
  /** The blocks of the text's head only, sent ahead of the whole: the answer for the same id follows. */
  partial?: boolean;
  /**
   * Every heading of the new list, when they differ from those of the last
   * answer (most edits leave them as they were, and a long document has many).
   */
  headings?: HeadingEntry[];
}

export interface BlockSplice {
  start: number;
  deleteCount: number;
  insert: string[];
}

/** The smallest run of keys to replace in `before` to get `after`: common head and tail kept. */
export function diffKeys(before: readonly string[], after: readonly string[]): BlockSplice {
  const shorter = Math.min(before.length, after.length);
  let start = 0;
  while (start < shorter && before[start] === after[start]) start++;
  let tail = 0;
  while (tail < shorter - start && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  return { start, deleteCount: before.length - start - tail, insert: after.slice(start, after.length - tail) };
}

// A long text the page does not show yet gets its head answered first, parsed
// on its own, so that the first screen does not wait for the whole document.
const headChars = 48 * 1024;
const headMinimum = 4 * headChars;

function sharedPrefixAtLeast(a: string, b: string, length: number): boolean {
  return a.length >= length && b.length >= length && a.startsWith(b.slice(0, length));
}

function linesOf(blocks: readonly { lines: readonly number[] }[]): { lines: Int32Array; lineCounts: Int32Array } {
  let total = 0;
  for (const block of blocks) total += block.lines.length;
  const lines = new Int32Array(total);
  const lineCounts = new Int32Array(blocks.length);
  let at = 0;
  blocks.forEach((block, i) => {
    lineCounts[i] = block.lines.length;
    for (const line of block.lines) lines[at++] = line;
  });
  return { lines, lineCounts };
}

function headingsOfBlocks(blocks: readonly Block[]): HeadingEntry[] {
  const headings: HeadingEntry[] = [];
  for (const block of blocks) for (const heading of block.headings) headings.push(heading);
  return headings;
}

export function sameHeadings(a: readonly HeadingEntry[], b: readonly HeadingEntry[]): boolean {
  return a.length === b.length && a.every((h, i) => h.line === b[i].line && h.level === b[i].level && h.text === b[i].text);
}

export class RenderSession {
  private document: ParsedDocument | undefined;
  // The headings the last answer carried or stood for; undefined after a head, which has only some.
  private headings: HeadingEntry[] | undefined;
  // Key lists of answered updates the page may still build on: the one it
  // shows and those answered since (it may drop an answer for a newer text).
  private readonly answered = new Map<number, string[]>();

  /**
   * The blocks of the head of a long text that shares no head with the last
   * one (a document just opened, or another tab's), or undefined. The page
   * shows them while the whole text is parsed; the answer of `render` that
   * follows must then be a whole list.
   */
  head(request: RenderRequest): BlockUpdate | undefined {
    const text = request.text;
    if (text.length < headMinimum) return undefined;
    if (this.document !== undefined && sharedPrefixAtLeast(this.document.text, text, headChars)) return undefined;
    // Cut between blocks where it can: after a blank line, else at a line's end.
    let cut = text.lastIndexOf('\n\n', headChars);
    if (cut < headChars / 2) cut = text.indexOf('\n', headChars);
    if (cut < 0) return undefined;
    const { document } = updateDocument(undefined, text.slice(0, cut + 1));
    const keys = document.blocks.map((b) => b.key);
    this.headings = undefined;
    return {
      id: request.id,
      base: 0,
      start: 0,
      deleteCount: 0,
      insert: keys,
      ...linesOf(document.blocks),
      parse: 'whole',
      partial: true,
      headings: headingsOfBlocks(document.blocks),
    };
  }

  /** `whole`: answer the whole list (the page has shown a head since it last said what it shows). */
  render(request: RenderRequest, whole = false): BlockUpdate {
    const { document, parse } = updateDocument(this.document, request.text);
    this.document = document;
    const blocks = document.blocks;
    const keys = blocks.map((b) => b.key);
    const baseKeys = request.base !== 0 && !whole ? this.answered.get(request.base) : undefined;
    const splice = diffKeys(baseKeys ?? [], keys);
    for (const id of this.answered.keys()) if (id < request.base) this.answered.delete(id);
    this.answered.set(request.id, keys);
    const update: BlockUpdate = { id: request.id, base: baseKeys ? request.base : 0, ...splice, ...linesOf(blocks), parse };
    const headings = headingsOfBlocks(blocks);
    if (this.headings === undefined || !sameHeadings(this.headings, headings)) update.headings = headings;
    this.headings = headings;
    return update;
  }
}
