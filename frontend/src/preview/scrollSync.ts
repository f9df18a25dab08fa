// Keeps the preview and the editor at the same place in the document. Blocks
// carry `data-source-line`, the 1-based first source line they came from; in
// document order these lines never decrease, and neither do the blocks' tops
// on screen, so both are searched by halves.

export interface SourceBlock {
  line: number;
  element: HTMLElement;
  /** A child of the content element; elements nested in it follow it in the list. */
  topLevel?: boolean;
}

/** Blocks in document order; an unreadable line number counts as 1. */
export function sourceBlocks(root: Element): SourceBlock[] {
  return [...root.querySelectorAll<HTMLElement>('[data-source-line]')].map((element) => {
    const line = Number.parseInt(element.getAttribute('data-source-line') ?? '', 10);
    return { line: Number.isFinite(line) ? line : 1, element, topLevel: element.parentElement === root };
  });
}

/** Index of the last of `count` items, in non-decreasing order of `value`, that is at most `limit`; or -1. */
function lastAtMost(count: number, value: (i: number) => number, limit: number): number {
  let low = 0;
  let high = count - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (value(mid) <= limit) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

/**
 * The block to show for an editor line: the last one that starts at or
 * before it; before the first block, the first block.
 */
export function blockForLine<T extends { line: number }>(blocks: readonly T[], line: number): T | undefined {
  const found = lastAtMost(blocks.length, (i) => blocks[i].line, line);
  return found >= 0 ? blocks[found] : blocks[0];
}

/**
 * The block that takes the place of a rebuilt one of line `line` and tag
 * `tag`: the first of that line with that tag, else the block for the line.
 * Elements of one line and one tag (lists nested on one line) start on the
 * same row, but one of another tag may not: a task box stands a little
 * below the top of its item, and holding it in the item's place would move
 * the page.
 */
export function successorBlock<T extends { line: number; element: { tagName: string } }>(
  blocks: readonly T[],
  line: number,
  tag: string,
): T | undefined {
  const found = lastAtMost(blocks.length, (i) => blocks[i].line, line);
  if (found < 0) return blocks[0];
  let first = found;
  while (first > 0 && blocks[first - 1].line === line) first--;
  for (let i = first; i <= found; i++) if (blocks[i].line === line && blocks[i].element.tagName === tag) return blocks[i];
  return blocks[found];
}

/**
 * The block at the top of the preview: the last one whose top edge is at or
 * above the reference point. Only top-level blocks are searched by halves:
 * an element nested in a hidden one (a closed `details`) has no place on
 * screen and reports a top of 0. Within the chosen top-level block its
 * nested elements are scanned until the first one below the reference. A
 * list without top-level marks is searched as it is.
 */
export function blockAtOffset<T>(
  blocks: readonly T[],
  top: (block: T) => number,
  reference: number,
  topLevel: readonly number[] = topLevelIndices(blocks),
): T | undefined {
  const found = lastAtMost(topLevel.length, (i) => top(blocks[topLevel[i]]), reference);
  if (found < 0) return blocks[0];
  let chosen = topLevel[found];
  for (let i = chosen + 1; i < blocks.length && isNested(blocks[i]); i++) {
    if (top(blocks[i]) > reference) break;
    chosen = i;
  }
  return blocks[chosen];
}

/** Indices of the top-level blocks; every index when the list has no such marks. */
export function topLevelIndices(blocks: readonly unknown[]): number[] {
  const indices: number[] = [];
  blocks.forEach((b, i) => {
    if (!isNested(b)) indices.push(i);
  });
  return indices;
}

function isNested(block: unknown): boolean {
  return (block as { topLevel?: boolean }).topLevel === false;
}

/** Reference point of the preview, a little below its top edge. */
export const previewReferenceOffset = 8;
