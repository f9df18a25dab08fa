// Marks are byte offsets the host keeps, sorted, one on each marked line. A
// mark lies anywhere in its line, its line feed included: edits move it
// within the line, so a line is marked when any offset falls in it, never
// only when one sits on its first byte. A mark at the very end of the log
// belongs to the last line.
import type { UnitBytes, InvalidBytes } from './logText';
import { lineStartBytes } from './lineNumbers';
import { utf8Length } from './logText';

/** A line's bytes: from its first byte up to, not including, the next line's first byte. */
export interface ByteLine {
  start: number;
  end: number;
}

/** Index of the first offset at or after `value`. */
export function lowerBound(offsets: readonly number[], value: number): number {
  let low = 0;
  let high = offsets.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (offsets[mid] < value) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** Some offset lies in [from, to). */
export function hasMarkIn(offsets: readonly number[], from: number, to: number): boolean {
  const i = lowerBound(offsets, from);
  return i < offsets.length && offsets[i] < to;
}

/**
 * The line's mark, for a line as the host reads it (`next` just past its
 * terminator). The last line of the log also holds a mark at the log's end.
 */
export function lineIsMarked(offsets: readonly number[], line: { offset: number; next: number }, size: number): boolean {
  if (offsets.length === 0) return false;
  const to = line.next >= size ? Math.max(line.next, size) + 1 : line.next;
  return hasMarkIn(offsets, line.offset, Math.max(to, line.offset + 1));
}

/** The first mark on a line after `line`; past the last one, the first of the log. */
export function nextMark(offsets: readonly number[], line: ByteLine): number | undefined {
  if (offsets.length === 0) return undefined;
  const i = lowerBound(offsets, line.end);
  return i < offsets.length ? offsets[i] : offsets[0];
}

/** The last mark on a line before `line`; before the first one, the last of the log. */
export function previousMark(offsets: readonly number[], line: ByteLine): number | undefined {
  if (offsets.length === 0) return undefined;
  const i = lowerBound(offsets, line.start) - 1;
  return i >= 0 ? offsets[i] : offsets[offsets.length - 1];
}

/**
 * Byte offsets (from the window's start) of the window's model lines, as the
 * file holds them: each byte the host could not decode is one U+FFFD in the
 * text but one byte in the file.
 */
export function windowLineStarts(raw: string, invalid: InvalidBytes | null, unitBytes: UnitBytes = 0): number[] {
  if (!invalid || invalid.count === 0 || unitBytes !== 0) return lineStartBytes(raw, unitBytes);
  const starts = [0];
  let bytes = 0;
  let from = 0;
  let replacement = raw.indexOf('\ufffd');
  const breaks = /\r\n|\r|\n/g;
  for (let match = breaks.exec(raw); match !== null; match = breaks.exec(raw)) {
    const end = match.index + match[0].length;
    bytes += utf8Length(raw.slice(from, end));
    for (; replacement !== -1 && replacement < end; replacement = raw.indexOf('\ufffd', replacement + 1)) {
      if (!invalid.literal.has(replacement)) bytes -= 2;
    }
    from = end;
    starts.push(bytes);
  }
  return starts;
}

/**
 * The line of a window that holds `offset`; null outside the window.
 * `starts` are the lines' first bytes from the window's start; the window's
 * bytes are [windowOffset, end), and `end` past the window's last byte when
 * the window reaches the end of the log.
 */
export function windowLineAt(starts: readonly number[], windowOffset: number, end: number, offset: number): ByteLine | null {
  if (starts.length === 0 || offset < windowOffset || offset >= end) return null;
  const index = lowerBound(starts, offset - windowOffset + 1) - 1;
  const next = index + 1 < starts.length ? windowOffset + starts[index + 1] : end;
  return { start: windowOffset + starts[index], end: next };
}

/** The 1-based model lines of a window (see `windowLineAt`) that hold a mark, in order, each once. */
export function markedWindowLines(
  starts: readonly number[],
  windowOffset: number,
  end: number,
  offsets: readonly number[],
): number[] {
  const lines: number[] = [];
  if (starts.length === 0) return lines;
  for (let i = lowerBound(offsets, windowOffset); i < offsets.length && offsets[i] < end; i++) {
    const line = lowerBound(starts, offsets[i] - windowOffset + 1);
    if (lines[lines.length - 1] !== line) lines.push(line);
  }
  return lines;
}

/** Marks drawn on the position bar: the first of each of `slots` equal stretches of the log that has any. */
export function markTicks(offsets: readonly number[], size: number, slots: number): { offset: number; fraction: number }[] {
  const ticks: { offset: number; fraction: number }[] = [];
  if (size <= 0 || slots <= 0) return ticks;
  let lastSlot = -1;
  for (const offset of offsets) {
    const fraction = Math.min(1, Math.max(0, offset / size));
    const slot = Math.min(slots - 1, Math.floor(fraction * slots));
    if (slot === lastSlot) continue;
    lastSlot = slot;
    ticks.push({ offset, fraction });
  }
  return ticks;
}

/** The pane's header while it lists the marked lines. */
export function markedHeader(total: number): string {
  return `${total.toLocaleString()} marked ${total === 1 ? 'line' : 'lines'}`;
}

export const noMarksNote = 'No marks';
