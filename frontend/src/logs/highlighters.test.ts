import { describe, expect, it } from 'vitest';
import type { HighlighterColor, HighlighterRule } from '../bridge/records';
import {
  compileHighlighters,
  highlightRuns,
  lineColor,
  lineHighlightClass,
  maxHighlighters,
  maxTestedChars,
  newRule,
  sanitizeRules,
} from './highlighters';

function rule(pattern: string, color: HighlighterColor, options: Partial<HighlighterRule> = {}): HighlighterRule {
  return { pattern, regex: false, matchCase: false, color, enabled: true, ...options };
}

describe('lineColor', () => {
  it.each<[string, HighlighterRule[], string, HighlighterColor | null]>([
    ['plain text anywhere in the line, any case', [rule('error', 'red')], '10:00 ERROR disk full', 'red'],
    ['plain text with letter case asked', [rule('error', 'red', { matchCase: true })], '10:00 ERROR disk full', null],
    ['letter case beyond ASCII', [rule('ärger', 'red')], 'ÄRGER im Amt', 'red'],
    ['plain text is not an expression', [rule('a.b', 'red')], 'axb', null],
    ['plain text with expression characters', [rule('[retry]', 'red')], 'job [retry] 3', 'red'],
    ['an expression', [rule('time(out)?\\s+\\d+ms', 'blue', { regex: true })], 'request timeout 350ms', 'blue'],
    ['an expression, case asked', [rule('^WARN', 'blue', { regex: true, matchCase: true })], 'warn: low', null],
    ['the first matching rule decides', [rule('disk', 'green'), rule('error', 'red')], 'ERROR disk full', 'green'],
    ['a rule that does not match passes', [rule('fatal', 'purple'), rule('error', 'red')], 'ERROR disk full', 'red'],
    ['a disabled rule passes', [rule('disk', 'green', { enabled: false }), rule('error', 'red')], 'ERROR disk', 'red'],
    ['an empty pattern matches nothing', [rule('', 'grey'), rule('', 'grey', { regex: true })], 'anything', null],
    ['an invalid expression is skipped', [rule('(unclosed', 'grey', { regex: true }), rule('x', 'teal')], 'x(unclosed', 'teal'],
    ['no rules', [], 'ERROR', null],
  ])('%s', (_name, rules, text, expected) => {
    expect(lineColor(compileHighlighters(rules), text)).toBe(expected);
  });

  it('tests a long line only as far as the lists show it', () => {
    const highlighters = compileHighlighters([rule('needle', 'red')]);
    const filler = 'x'.repeat(maxTestedChars - 'needle'.length);
    expect(lineColor(highlighters, filler + 'needle')).toBe('red');
    expect(lineColor(highlighters, filler + 'Xneedle')).toBeNull();
  });

  it('gives the classes of the colour, or none', () => {
    const highlighters = compileHighlighters([rule('error', 'orange')]);
    expect(lineHighlightClass(highlighters, 'an error')).toBe('log-highlight log-highlight--orange');
    expect(lineHighlightClass(highlighters, 'fine')).toBe('');
  });
});

describe('compileHighlighters', () => {
  it('reports why each unusable rule is skipped, by index, without throwing', () => {
    const { errors, active } = compileHighlighters([
      rule('ok', 'red'),
      rule('a(b', 'blue', { regex: true }),
      rule('[z-a]', 'blue', { regex: true, enabled: false }),
      rule('a(b', 'green'),
      rule('€'.repeat(334), 'grey'),
      rule('é'.repeat(500), 'grey'),
    ]);
    expect(errors[0]).toBe('');
    expect(errors[1]).toMatch(/^Invalid regular expression: \S/);
    expect(errors[1]).not.toContain('/iu');
    expect(errors[2]).toMatch(/^Invalid regular expression/);
    expect(errors[3]).toBe('');
    expect(errors[4]).toMatch(/1000 bytes/);
    expect(errors[5]).toBe('');
    expect(active.map((a) => a.color)).toEqual(['red', 'green', 'grey']);
  });
});

describe('highlightRuns', () => {
  it('joins neighbouring lines of one colour and splits at gaps and colour changes', () => {
    const lines = ['ERROR a', 'ERROR b', 'WARN c', 'ok', 'ERROR d', 'WARN e', 'WARN f'];
    const highlighters = compileHighlighters([rule('error', 'red'), rule('warn', 'yellow')]);
    expect(highlightRuns(highlighters, (n) => lines[n - 1], 1, lines.length)).toEqual([
      { from: 1, to: 2, color: 'red' },
      { from: 3, to: 3, color: 'yellow' },
      { from: 5, to: 5, color: 'red' },
      { from: 6, to: 7, color: 'yellow' },
    ]);
    expect(highlightRuns(highlighters, (n) => lines[n - 1], 2, 3)).toEqual([
      { from: 2, to: 2, color: 'red' },
      { from: 3, to: 3, color: 'yellow' },
    ]);
  });

  it('reads no line when no rule is in use', () => {
    const read = () => {
      throw new Error('read');
    };
    expect(highlightRuns(compileHighlighters([rule('x', 'red', { enabled: false })]), read, 1, 1000)).toEqual([]);
  });
});

describe('sanitizeRules', () => {
  it('keeps the rules the page can draw and fills what is left out', () => {
    expect(
      sanitizeRules([
        { pattern: 'a', regex: true, matchCase: true, color: 'teal', enabled: false },
        { pattern: 'b', color: 'red' },
        { pattern: 'c', color: 'pink' },
        { pattern: 5, color: 'red' },
        null,
        'd',
      ]),
    ).toEqual([rule('a', 'teal', { regex: true, matchCase: true, enabled: false }), rule('b', 'red')]);
  });

  it.each([null, undefined, 'rules', { pattern: 'a', color: 'red' }])('gives no rules for %j', (value) => {
    expect(sanitizeRules(value)).toEqual([]);
  });

  it('keeps at most the host\'s number of rules', () => {
    const many = Array.from({ length: maxHighlighters + 5 }, (_, i) => rule(String(i), 'red'));
    expect(sanitizeRules(many)).toHaveLength(maxHighlighters);
  });
});

describe('newRule', () => {
  it('takes the first colour no rule has, then goes round the palette', () => {
    expect(newRule([])).toEqual(rule('', 'red'));
    expect(newRule([rule('a', 'red'), rule('b', 'yellow')]).color).toBe('orange');
    const all: HighlighterColor[] = ['red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'grey'];
    expect(newRule(all.map((c) => rule('x', c))).color).toBe('red');
    expect(newRule([...all, 'red' as const].map((c) => rule('x', c))).color).toBe('orange');
  });
});
