// Keeps the preview and the editor at the same place in the document. Blocks
// carry `data-source-line`, the 1-based first source line they came from.

export interface SourceBlock {
  line: number;
  element: HTMLElement;
}

/** Blocks in document order; an unreadable line number counts as 1. */
export function sourceBlocks(root: Element): SourceBlock[] {
  return [...root.querySelectorAll<HTMLElement>('[data-source-line]')].map((element) => {
    const line = Number.parseInt(element.getAttribute('data-source-line') ?? '', 10);
    return { line: Number.isFinite(line) ? line : 1, element };
  });
}

/**
 * The block to show for an editor line: the last one that starts at or
 * before it. Lines grow in document order, so the scan stops at the first
 * larger one; before the first block, the first block.
 */
export function blockForLine<T extends { line: number }>(blocks: readonly T[], line: number): T | undefined {
  let chosen: T | undefined;
  for (const block of blocks) {
    if (block.line > line) break;
    chosen = block;
  }
  return chosen ?? blocks[0];
}

/**
 * The block at the top of the preview: the last one whose top edge is at or
 * above the reference point, scanning until the first one below it.
 */
export function blockAtOffset<T>(blocks: readonly T[], top: (block: T) => number, reference: number): T | undefined {
  let chosen: T | undefined;
  for (const block of blocks) {
    if (top(block) > reference) break;
    chosen = block;
  }
  return chosen ?? blocks[0];
}

/** Reference point of the preview, a little below its top edge. */
export const previewReferenceOffset = 8;
