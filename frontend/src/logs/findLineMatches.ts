import { byteToRaw } from './logText';

export interface LineMatch {
  /** UTF-16 index into the line's text. */
  start: number;
  end: number;
  current: boolean;
}

/** Enough to highlight any row the list can show; a line is at most 16 KiB. */
const maxMatches = 256;

/** Only the syntax characters: in Unicode mode escaping anything else is itself a syntax error. */
export function escapeRegExp(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
}

interface CompiledQuery {
  query: string;
  global: RegExp;
  sticky: RegExp;
}

// The list asks for every visible line on every draw, always with the same find text.
let compiled: CompiledQuery | undefined;

function compile(query: string): CompiledQuery {
  if (compiled !== undefined && compiled.query === query) return compiled;
  const source = escapeRegExp(query);
  compiled = { query, global: new RegExp(source, 'giu'), sticky: new RegExp(source, 'iuy') };
  return compiled;
}

/** Matches of the find text in one line, case-insensitive, overlapping ones included. */
export function findLineMatches(
  line: { offset: number; next: number; text: string },
  query: string,
  currentOffset: number | null,
  /** Where a byte distance from the line's start falls in its text; UTF-8 unless the log is read in another encoding. */
  indexOfByte: (text: string, byte: number) => number | undefined = byteToRaw,
): LineMatch[] {
  if (query === '') return [];
  const { text } = line;
  const currentIndex =
    currentOffset !== null && currentOffset >= line.offset && currentOffset < line.next
      ? indexOfByte(text, currentOffset - line.offset)
      : undefined;

  const { global, sticky } = compile(query);
  const matches: LineMatch[] = [];
  let hasCurrent = false;
  global.lastIndex = 0;
  while (matches.length < maxMatches) {
    const found = global.exec(text);
    if (found === null) break;
    const start = found.index;
    const current = start === currentIndex;
    hasCurrent ||= current;
    matches.push({ start, end: start + found[0].length, current });
    // One code point on, not one code unit: inside a pair the engine would back up and find the same match again.
    global.lastIndex = start + ((text.codePointAt(start) ?? 0) > 0xffff ? 2 : 1);
  }

  // The current match may lie past the matches collected; it must still be highlighted.
  if (currentIndex !== undefined && !hasCurrent) {
    sticky.lastIndex = currentIndex;
    const found = sticky.exec(text);
    if (found !== null) {
      matches.push({ start: currentIndex, end: currentIndex + found[0].length, current: true });
      matches.sort((a, b) => a.start - b.start);
    }
  }
  return matches;
}
