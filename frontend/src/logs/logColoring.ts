// Colours the navigation list's lines with the editor's own "log" tokeniser,
// so that the list and the editor window agree on what a date or an error is,
// and cuts each row into spans at token and match boundaries.
import { logRules } from '../editor/logLanguage';
import type { LineMatch } from './findLineMatches';

/** A line's tokens stop being coloured after this many: very long lines stay cheap to draw. */
export const maxTokens = 256;

export interface TokenSpan {
  start: number;
  /** "log-token--error" and the like; empty for plain text. */
  cls: string;
}

export interface Piece {
  text: string;
  cls: string;
}

/** The class of a tokeniser type: the first rule whose token is the type or a dotted prefix of it. */
export function tokenClass(type: string): string {
  const rule = logRules.find((r) => type === r.token || type.startsWith(r.token + '.'));
  if (!rule) return '';
  return 'log-token--' + rule.token.slice(rule.token.lastIndexOf('.') + 1);
}

export type Tokenize = (text: string) => { offset: number; type: string }[];

// Lines repeat a lot in logs and rows are redrawn on every scroll; a bounded
// cache keeps tokenising off the scrolling path.
const cache = new Map<string, TokenSpan[]>();
const cacheLimit = 4000;

export function tokenSpans(text: string, tokenize: Tokenize): TokenSpan[] {
  const cached = cache.get(text);
  if (cached) return cached;
  let spans: TokenSpan[];
  try {
    spans = tokenize(text)
      .slice(0, maxTokens)
      .map((t) => ({ start: t.offset, cls: tokenClass(t.type) }));
  } catch {
    spans = [];
  }
  // Text after the last coloured token is drawn plain.
  if (spans.length === maxTokens) {
    const last = spans[spans.length - 1];
    const tokens = tokenize(text);
    const end = tokens[maxTokens]?.offset;
    if (end !== undefined && end > last.start) spans.push({ start: end, cls: '' });
  }
  if (cache.size >= cacheLimit) cache.delete(cache.keys().next().value as string);
  cache.set(text, spans);
  return spans;
}

/**
 * Cuts the part [rowStart, rowEnd) of a line's text into pieces at token
 * starts and at match starts and ends. Matches are in line indexes.
 */
export function rowPieces(
  text: string,
  rowStart: number,
  rowEnd: number,
  spans: readonly TokenSpan[],
  matches: readonly LineMatch[],
): Piece[] {
  const cuts = new Set<number>([rowStart, rowEnd]);
  for (const span of spans) if (span.start > rowStart && span.start < rowEnd) cuts.add(span.start);
  for (const m of matches) {
    if (m.start > rowStart && m.start < rowEnd) cuts.add(m.start);
    if (m.end > rowStart && m.end < rowEnd) cuts.add(m.end);
  }
  const points = [...cuts].sort((a, b) => a - b);
  const pieces: Piece[] = [];
  let spanIndex = 0;
  for (let i = 0; i + 1 < points.length; i++) {
    const start = points[i];
    const end = points[i + 1];
    while (spanIndex + 1 < spans.length && spans[spanIndex + 1].start <= start) spanIndex++;
    const span = spans.length > 0 && spans[spanIndex].start <= start ? spans[spanIndex] : undefined;
    const classes: string[] = [];
    if (span?.cls) classes.push(span.cls);
    const match = matches.find((m) => m.start <= start && end <= m.end && m.start < m.end);
    if (match) classes.push(match.current ? 'log-match log-match--selected' : 'log-match');
    const cls = classes.join(' ');
    const previous = pieces[pieces.length - 1];
    // Neighbours that look the same need no separate span.
    if (previous && previous.cls === cls && matches.length === 0) previous.text += text.slice(start, end);
    else pieces.push({ text: text.slice(start, end), cls });
  }
  if (matches.length === 0 && pieces.length > maxTokens) {
    const rest = pieces.slice(maxTokens - 1).map((p) => p.text).join('');
    return [...pieces.slice(0, maxTokens - 1), { text: rest, cls: '' }];
  }
  return pieces;
}
