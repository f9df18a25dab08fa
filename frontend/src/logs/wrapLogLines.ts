import type { LogLine } from '../bridge/records';

export interface DisplayRow {
  line: LogLine;
  /** Index of `line` in the list given to `wrapLogLines`. */
  lineIndex: number;
  text: string;
  /** Index of the row's first character in the line's text. */
  start: number;
  /** 0 for a line's first row. */
  part: number;
  last: boolean;
  /** The line's last row is still wider than the columns because the row limit was reached. */
  overflow: boolean;
}

/** A line of up to 16 KiB could make hundreds of rows; past this many it scrolls sideways instead. */
const maxCutRows = 63;

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

function wholeRow(line: LogLine, lineIndex: number): DisplayRow {
  return { line, lineIndex, text: line.text, start: 0, part: 0, last: true, overflow: false };
}

/** Splits the lines into the rows the navigation list draws, `columns` characters wide when wrapping. */
export function wrapLogLines(lines: readonly LogLine[], wordWrap: boolean, columns: number): DisplayRow[] {
  const width = Number.isFinite(columns) ? Math.max(1, Math.floor(columns)) : 1;
  const rows: DisplayRow[] = [];
  for (let lineIndex = 0; lineIndex < lines.length; lineIndex++) {
    const line = lines[lineIndex];
    const text = line.text;
    if (!wordWrap || text.length <= width) {
      rows.push(wholeRow(line, lineIndex));
      continue;
    }
    let start = 0;
    let part = 0;
    while (text.length - start > width && part < maxCutRows) {
      let cut = start + width;
      if (isHighSurrogate(text.charCodeAt(cut - 1)) && isLowSurrogate(text.charCodeAt(cut))) {
        // Backing off would leave nothing on a one-column row, so take the whole pair instead.
        cut = cut - 1 > start ? cut - 1 : cut + 1;
      }
      const space = text.lastIndexOf(' ', cut);
      if (space > start) cut = space + 1;
      rows.push({ line, lineIndex, text: text.slice(start, cut), start, part, last: false, overflow: false });
      start = cut;
      part++;
    }
    if (start === text.length) {
      // A cut that took a trailing space or pair reached the end; no empty row after it.
      rows[rows.length - 1].last = true;
      continue;
    }
    rows.push({
      line,
      lineIndex,
      text: text.slice(start),
      start,
      part,
      last: true,
      overflow: text.length - start > width,
    });
  }
  return rows;
}
