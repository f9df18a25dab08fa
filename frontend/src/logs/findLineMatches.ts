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

/**
 * What the find bar looks for: plain text, matched ignoring letter case (the
 * common case, as a string), or a pattern with its options.
 */
export type FindQuery = string | { text: string; regex: boolean; matchCase: boolean };

export function queryText(query: FindQuery): string {
  return typeof query === 'string' ? query : query.text;
}

interface CompiledQuery {
  query: FindQuery;
  global: RegExp;
  sticky: RegExp;
  /** Plain text matches overlap ("aa" three times in "aaaa"); a pattern's matches do not. */
  overlapping: boolean;
}

/**
 * The browser's expression for a find-bar pattern: plain text escaped, letter
 * case ignored unless asked, with `flags` added. Throws the browser's
 * SyntaxError for an expression it cannot read.
 */
export function patternRegExp(text: string, regex: boolean, matchCase: boolean, flags = ''): RegExp {
  return new RegExp(regex ? text : escapeRegExp(text), flags + (matchCase ? 'u' : 'iu'));
}

// The list asks for every visible line on every draw, always with the same find text.
let compiled: CompiledQuery | undefined;

function compile(query: FindQuery): CompiledQuery | null {
  if (compiled !== undefined && compiled.query === query) return compiled;
  const text = queryText(query);
  const regex = typeof query !== 'string' && query.regex;
  const matchCase = typeof query !== 'string' && query.matchCase;
  try {
    compiled = {
      query,
      global: patternRegExp(text, regex, matchCase, 'g'),
      sticky: patternRegExp(text, regex, matchCase, 'y'),
      overlapping: !regex,
    };
  } catch {
    // The host's RE2 syntax is not the browser's everywhere: such a pattern is searched, just not highlighted.
    return null;
  }
  return compiled;
}

/** Matches of the find text in one line; plain text ignores case unless asked and finds overlapping ones too. */
export function findLineMatches(
  line: { offset: number; next: number; text: string },
  query: FindQuery,
  currentOffset: number | null,
  /** Where a byte distance from the line's start falls in its text; UTF-8 unless the log is read in another encoding. */
  indexOfByte: (text: string, byte: number) => number | undefined = byteToRaw,
): LineMatch[] {
  if (queryText(query) === '') return [];
  const { text } = line;
  const currentIndex =
    currentOffset !== null && currentOffset >= line.offset && currentOffset < line.next
      ? indexOfByte(text, currentOffset - line.offset)
      : undefined;

  const patterns = compile(query);
  if (patterns === null) return [];
  const { global, sticky, overlapping } = patterns;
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
    const step = (text.codePointAt(start) ?? 0) > 0xffff ? 2 : 1;
    global.lastIndex = overlapping || found[0].length === 0 ? start + step : start + found[0].length;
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
