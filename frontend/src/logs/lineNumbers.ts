// The gutter of the log editor window numbers lines in the whole log, not in
// the 2 MiB slice the editor holds. The host counts lines in the background;
// until its count reaches the window, the gutter shows each line's byte
// offset instead of a number that would be a guess.
import { utf8Length, type UnitBytes } from './logText';

/** Byte offset (from the window's start) of the first byte of every line of `raw`, in model line order. */
export function lineStartBytes(raw: string, unitBytes: UnitBytes = 0): number[] {
  if (unitBytes !== 0) {
    // Every code unit of the text stands for the same number of file bytes.
    const starts = [0];
    for (const match of raw.matchAll(/\r\n|\r|\n/g)) starts.push((match.index + match[0].length) * unitBytes);
    return starts;
  }
  const starts = [0];
  let bytes = 0;
  let from = 0;
  // A model line ends at "\n", "\r\n" or a lone "\r", as the model normalises them.
  const breaks = /\r\n|\r|\n/g;
  for (let match = breaks.exec(raw); match !== null; match = breaks.exec(raw)) {
    const end = match.index + match[0].length;
    bytes += utf8Length(raw.slice(from, end));
    from = end;
    starts.push(bytes);
  }
  return starts;
}

export type GutterLabels =
  | { kind: 'lines'; first: number }
  | { kind: 'offsets'; windowOffset: number; starts: readonly number[] };

/** The label of model line `n` (1-based). */
export function gutterLabel(labels: GutterLabels, n: number): string {
  if (labels.kind === 'lines') return String(labels.first + n - 1);
  const start = labels.starts[n - 1];
  return start === undefined ? '' : String(labels.windowOffset + start);
}

/** Gutter width in characters for the largest label the window can show. */
export function gutterChars(labels: GutterLabels, lineCount: number, logSize: number): number {
  const widest = labels.kind === 'lines' ? labels.first + lineCount : logSize;
  return Math.max(5, String(widest).length + 1);
}
