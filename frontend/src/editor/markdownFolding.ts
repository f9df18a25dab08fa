// Folding ranges of a Markdown text: sections under ATX headings and fenced
// code blocks. Lines are 1-based, as in the editor.

export interface FoldRange {
  start: number;
  end: number;
}

const closingFence = /^ {0,3}(`{3,}|~{3,})\s*$/;
const openingFence = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const heading = /^ {0,3}(#{1,6})(?:\s+|$)/;

/** `lineAt(i)` gives line i (1-based) of a text of `lineCount` lines. */
export function markdownFoldingRanges(lineCount: number, lineAt: (line: number) => string): FoldRange[] {
  const ranges: FoldRange[] = [];
  const headings: { line: number; level: number }[] = [];
  let fence: { line: number; marker: string } | null = null;
  const add = (start: number, end: number) => {
    if (end > start) ranges.push({ start, end });
  };

  for (let line = 1; line <= lineCount; line++) {
    const text = lineAt(line);
    if (fence !== null) {
      const m = closingFence.exec(text);
      if (m && m[1][0] === fence.marker[0] && m[1].length >= fence.marker.length) {
        add(fence.line, line);
        fence = null;
      }
      // Heading marks inside code are not headings.
      continue;
    }
    const open = openingFence.exec(text);
    if (open) {
      // An info string with a backtick means this is inline code, not a fence.
      if (!(open[1][0] === '`' && open[2].includes('`'))) fence = { line, marker: open[1] };
      continue;
    }
    const h = heading.exec(text);
    if (h) {
      const level = h[1].length;
      while (headings.length > 0 && headings[headings.length - 1].level >= level) {
        const top = headings.pop()!;
        add(top.line, line - 1);
      }
      headings.push({ line, level });
    }
  }
  if (fence !== null) add(fence.line, lineCount);
  while (headings.length > 0) add(headings.pop()!.line, lineCount);
  return ranges.sort((a, b) => a.start - b.start);
}
