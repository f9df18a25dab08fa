// Highlighters: the user's rules that colour whole lines of every open log,
// over the log's own token colours. A line takes the colour of the first
// enabled rule that matches it; a rule that cannot be used (an expression the
// browser cannot read, a pattern over the host's size limit) is shown with
// its reason and skipped, never thrown.
import type { HighlighterColor, HighlighterRule } from '../bridge/records';
import { patternRegExp } from './findLineMatches';
import { utf8Length } from './logText';

/** The most rules the host keeps. */
export const maxHighlighters = 64;
/** The host drops a rule whose pattern is longer than this, in UTF-8 bytes. */
export const maxPatternBytes = 1000;
/**
 * A line is tested this far, the most the lists ever show of one: the
 * editor's lines can be megabytes long, and a backtracking expression on
 * such a line would hold the page.
 */
export const maxTestedChars = 16_384;

export const highlighterPalette: readonly { color: HighlighterColor; label: string }[] = [
  { color: 'red', label: 'Red' },
  { color: 'orange', label: 'Orange' },
  { color: 'yellow', label: 'Yellow' },
  { color: 'green', label: 'Green' },
  { color: 'teal', label: 'Teal' },
  { color: 'blue', label: 'Blue' },
  { color: 'purple', label: 'Purple' },
  { color: 'grey', label: 'Grey' },
];

const paletteColors = new Set<string>(highlighterPalette.map((p) => p.color));

export function isHighlighterColor(value: unknown): value is HighlighterColor {
  return typeof value === 'string' && paletteColors.has(value);
}

/** The classes of a line in that colour; the themes give each its tint. */
export function highlightClass(color: HighlighterColor): string {
  return `log-highlight log-highlight--${color}`;
}

export interface Highlighters {
  readonly rules: readonly HighlighterRule[];
  /** Why each rule is skipped, by index; empty for a rule in use or one with no pattern yet. */
  readonly errors: readonly string[];
  /** The rules in use, in order. */
  readonly active: readonly { test: RegExp; color: HighlighterColor }[];
}

// Engines name the expression and its flags before the reason; the row shows the expression already.
function syntaxMessage(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  const reason = /^Invalid regular expression: \/.*\/[a-z]*: (.+)$/s.exec(message);
  return reason ? `Invalid regular expression: ${reason[1]}` : message;
}

export function compileHighlighters(rules: readonly HighlighterRule[]): Highlighters {
  const errors: string[] = [];
  const active: { test: RegExp; color: HighlighterColor }[] = [];
  for (const rule of rules) {
    let error = '';
    if (utf8Length(rule.pattern) > maxPatternBytes) {
      error = `Longer than ${maxPatternBytes} bytes: not kept`;
    } else if (rule.pattern !== '') {
      try {
        const test = patternRegExp(rule.pattern, rule.regex, rule.matchCase);
        if (rule.enabled) active.push({ test, color: rule.color });
      } catch (e) {
        error = syntaxMessage(e);
      }
    }
    errors.push(error);
  }
  return { rules, errors, active };
}

/** The colour of the first rule in use that matches the line, or null. */
export function lineColor(highlighters: Highlighters, text: string): HighlighterColor | null {
  if (highlighters.active.length === 0) return null;
  const tested = text.length > maxTestedChars ? text.slice(0, maxTestedChars) : text;
  for (const { test, color } of highlighters.active) if (test.test(tested)) return color;
  return null;
}

/** The line's highlight classes; empty when no rule colours it. */
export function lineHighlightClass(highlighters: Highlighters, text: string): string {
  const color = lineColor(highlighters, text);
  return color === null ? '' : highlightClass(color);
}

/** A new rule takes the first colour no rule has yet, so that rules added in a row tell apart. */
export function newRule(rules: readonly HighlighterRule[]): HighlighterRule {
  const used = new Set(rules.map((r) => r.color));
  const free = highlighterPalette.find((p) => !used.has(p.color));
  const color = free?.color ?? highlighterPalette[rules.length % highlighterPalette.length].color;
  return { pattern: '', regex: false, matchCase: false, color, enabled: true };
}

/** The rules of the host's answer that the page can draw; anything else is left out. */
export function sanitizeRules(value: unknown): HighlighterRule[] {
  if (!Array.isArray(value)) return [];
  const rules: HighlighterRule[] = [];
  for (const item of value as unknown[]) {
    if (rules.length >= maxHighlighters) break;
    if (typeof item !== 'object' || item === null) continue;
    const r = item as Record<string, unknown>;
    if (typeof r.pattern !== 'string' || !isHighlighterColor(r.color)) continue;
    rules.push({
      pattern: r.pattern,
      regex: r.regex === true,
      matchCase: r.matchCase === true,
      color: r.color,
      enabled: r.enabled !== false,
    });
  }
  return rules;
}

/** Consecutive lines of one colour, as one range; `from` and `to` are 1-based and inclusive. */
export interface HighlightRun {
  from: number;
  to: number;
  color: HighlighterColor;
}

/**
 * The coloured runs of lines first..last (1-based, inclusive), line texts
 * read through `lineText`: few and long, as the editor draws them best.
 */
export function highlightRuns(
  highlighters: Highlighters,
  lineText: (line: number) => string,
  first: number,
  last: number,
): HighlightRun[] {
  const runs: HighlightRun[] = [];
  if (highlighters.active.length === 0) return runs;
  for (let line = first; line <= last; line++) {
    const color = lineColor(highlighters, lineText(line));
    if (color === null) continue;
    const previous = runs[runs.length - 1];
    if (previous && previous.to === line - 1 && previous.color === color) previous.to = line;
    else runs.push({ from: line, to: line, color });
  }
  return runs;
}
