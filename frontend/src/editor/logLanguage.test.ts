// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { tokenClass } from '../logs/logColoring';
import { logRules, themeTokenRules } from './logLanguage';
import { loadLogTokenizer } from './logTokenizerForTests';

const tokenize = await loadLogTokenizer();

/**
 * A line as Monaco tokenises it: [text, kind] for every token, where kind is
 * the navigation list's class without "log-token--" ("" for plain text).
 */
function tokens(line: string): [string, string][] {
  const found = tokenize(line);
  return found.map((token, i) => [
    line.slice(token.offset, found[i + 1]?.offset ?? line.length),
    tokenClass(token.type).replace('log-token--', ''),
  ]);
}

describe('log tokenizer', () => {
  it.each<[string, string, [string, string][]]>([
    // Words with "-" or "." inside are one word, coloured whole or not at all.
    ['a level-like prefix', 'thread-14 started', [['thread-14 started', '']]],
    ['a name with a number', 'upstream-7402 refused', [['upstream-7402 refused', '']]],
    ['digits after "_"', 'user_42 port:8080', [['user_42 port:', ''], ['8080', 'constant']]],
    ['letters before digits', 'é1234 naïve-2', [['é1234 naïve-2', '']]],
    [
      'hexadecimal ids',
      'id a3f9c2e1 at 0x7ffe12ab deadbeef-0001',
      [['id ', ''], ['a3f9c2e1', 'constant'], [' at ', ''], ['0x7ffe12ab', 'constant'], [' ', ''], ['deadbeef-0001', 'constant']],
    ],
    ['a hash of seven digits', 'commit deadbee', [['commit ', ''], ['deadbee', 'constant']]],
    ['a file name with a level in it', 'see error.log', [['see ', ''], ['error.log', 'constant']]],
    ['a dotted version', 'v1.2.3 and 3.14', [['v1.2.3', 'constant'], [' and ', ''], ['3.14', 'constant']]],

    // Level words in their usual shapes.
    ['[INFO]', '[INFO] ready', [['[INFO]', 'info'], [' ready', '']]],
    ['INFO', 'INFO ready', [['INFO', 'info'], [' ready', '']]],
    ['info:', 'info: ready', [['info:', 'info'], [' ready', '']]],
    ['level=warn', 'level=warn msg=x', [['level=', ''], ['warn', 'warning'], [' msg=x', '']]],
    ['[WRN]', '[WRN] slow', [['[WRN]', 'warning'], [' slow', '']]],
    ['Warning:', 'Warning: slow', [['Warning:', 'warning'], [' slow', '']]],
    ['[dbg]', '[dbg] x', [['[dbg]', 'debug'], [' x', '']]],
    ['DEBUG', 'DEBUG x', [['DEBUG', 'debug'], [' x', '']]],
    ['[TRACE]', '[TRACE] x', [['[TRACE]', 'verbose'], [' x', '']]],
    ['verbose:', 'verbose: x', [['verbose:', 'verbose'], [' x', '']]],
    ['[ftl]', '[ftl] x', [['[ftl]', 'error'], [' x', '']]],
    ['Failure:', 'Failure: x', [['Failure:', 'error'], [' x', '']]],
    ['notice', 'notice x', [['notice', 'info'], [' x', '']]],
    ['[Information]', '[Information] x', [['[Information]', 'info'], [' x', '']]],
    ['Information:', 'Information: x', [['Information:', 'info'], [' x', '']]],
    ['a bracket glued to the message', '[ERROR]boom', [['[ERROR]', 'error'], ['boom', '']]],

    // Words that merely contain a level.
    ['longer words', 'information debugger warnings errorless', [['information debugger warnings errorless', '']]],
    ['joined words', 'pre-error warn_count info-box', [['pre-error warn_count info-box', '']]],

    // Dates and times.
    [
      'an ISO time stamp',
      '2024-05-06T10:00:00Z [ERROR] Connection lost to 10.0.0.5',
      [['2024-05-06T10:00:00Z', 'date'], [' ', ''], ['[ERROR]', 'error'], [' Connection lost to ', ''], ['10.0.0.5', 'constant']],
    ],
    ['a day and a time', '06/05/2024 12:30:45.123+02:00 x', [['06/05/2024', 'date'], [' ', ''], ['12:30:45.123+02:00', 'date'], [' x', '']]],
    ['a date inside a word', 'v2024-05-06', [['v2024-05-06', '']]],

    // Constants, exception types and strings.
    ['a GUID', '123e4567-e89b-12d3-a456-426614174000', [['123e4567-e89b-12d3-a456-426614174000', 'constant']]],
    ['hex groups', 'mac 00:1a:2b:3c', [['mac ', ''], ['00:1a:2b:3c', 'constant']]],
    ['a URL before punctuation', 'see https://example.com/a/b, then', [['see ', ''], ['https://example.com/a/b', 'constant'], [', then', '']]],
    ['literals', 'ok=true null 0x1F', [['ok=', ''], ['true', 'constant'], [' ', ''], ['null', 'constant'], [' ', ''], ['0x1F', 'constant']]],
    ['a dotted name', 'com.example.app started', [['com.example.app', 'constant'], [' started', '']]],
    ['an exception type', 'System.IO.IOException: gone', [['System.IO.IOException', 'exceptiontype'], [': gone', '']]],
    ['a word ending in Exception', 'Exceptions happen', [['Exceptions happen', '']]],
    ['strings', `say "quoted text" or 'single'`, [['say ', ''], ['"quoted text"', 'string'], [' or ', ''], ["'single'", 'string']]],

    // Stack frames, only from the start of a line.
    ['a stack frame', '   at Foo.Bar() in x.cs:line 3', [['   at Foo.Bar() in x.cs:line 3', 'exception']]],
    ['"at" later in a line', 'x at Foo', [['x at Foo', '']]],
  ])('%s: %j', (_name, line, expected) => {
    expect(tokens(line)).toEqual(expected);
  });

  const isWordChar = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}_]/u.test(c);
  const isJoiner = (c: string | undefined) => c === '-' || c === '.';
  /** Whether offset p of a line falls between two parts of one word. */
  function insideWord(line: string, p: number): boolean {
    const [before2, before, after, after2] = [line[p - 2], line[p - 1], line[p], line[p + 1]];
    if (isWordChar(before) && isWordChar(after)) return true;
    if (isWordChar(before) && isJoiner(after) && isWordChar(after2)) return true;
    return isJoiner(before) && isWordChar(before2) && isWordChar(after);
  }

  it('never starts or ends a token inside a word', () => {
    const pieces = [
      'info', 'INFO', 'warn', 'error', 'debug', 'trace', 'fail', 'information', 'Exception', 'IO', 'T', 'x', 'é',
      'a3f9', 'c2e1', 'dead', 'beef', '0x7f', '14', '2024', '05', '10', '123e4567', '_', '-', '.', ':', '/', ' ',
      '[', ']', '"', "'", '=', '://', 'http',
    ];
    fc.assert(
      fc.property(fc.array(fc.constantFrom(...pieces), { maxLength: 24 }), (parts) => {
        const line = parts.join('');
        for (const token of tokenize(line)) expect(insideWord(line, token.offset), `${JSON.stringify(line)} at ${token.offset}`).toBe(false);
      }),
      { numRuns: 600 },
    );
  });

  it('has a theme colour for every token the rules produce', () => {
    const themed = new Set(themeTokenRules.map((r) => r.token));
    for (const rule of logRules) expect(themed.has(rule.token)).toBe(true);
  });
});

// WCAG 2 relative luminance and contrast ratio.
function channels(hex: string): number[] {
  const n = parseInt(hex.replace('#', ''), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}
function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
function hue(hex: string): number {
  const [r, g, b] = channels(hex).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}
/** CIE76 colour difference in Lab (D65): above about 30, two colours do not pass for one another. */
function difference(a: string, b: string): number {
  const lab = (hex: string) => {
    const [r, g, bl] = channels(hex).map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    const f = (t: number) => (t > 216 / 24389 ? Math.cbrt(t) : ((24389 / 27) * t + 16) / 116);
    const x = f((0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047);
    const y = f(0.2126 * r + 0.7152 * g + 0.0722 * bl);
    const z = f((0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883);
    return [116 * y - 16, 500 * (x - y), 200 * (y - z)];
  };
  const [p, q] = [lab(a), lab(b)];
  return Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

describe('log theme colours', () => {
  const themes = [
    { name: 'dark', background: '1E1E1E', cssBlock: /\.log-viewer \{([^}]*)\}/ },
    { name: 'light', background: 'FFFFFF', cssBlock: /\.log-viewer--light \{([^}]*)\}/ },
  ] as const;
  const colour = (token: string, theme: 'dark' | 'light') => themeTokenRules.find((r) => r.token === token)![theme];
  const levels = ['verbose', 'debug', 'info', 'warning', 'error'];
  const levelColour = (level: string, theme: 'dark' | 'light') =>
    themeTokenRules.find((r) => r.token.endsWith('.log.' + level))![theme];

  it.each(themes)('every colour of the $name theme has a contrast of 4.5:1 on its background', ({ name, background }) => {
    for (const rule of themeTokenRules) {
      expect(contrast(rule[name], background), `${rule.token} ${rule[name]}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it.each(themes)('the $name theme gives every level a colour of its own', ({ name }) => {
    for (const a of levels) {
      for (const b of levels) {
        if (a < b) expect(difference(levelColour(a, name), levelColour(b, name)), `${a} / ${b}`).toBeGreaterThan(30);
      }
    }
    const errorHue = hue(levelColour('error', name));
    expect(errorHue < 15 || errorHue > 345, 'error reads as red').toBe(true);
    expect(hue(levelColour('warning', name)), 'warning reads as orange or amber').toBeGreaterThanOrEqual(25);
    expect(hue(levelColour('warning', name))).toBeLessThanOrEqual(45);
  });

  it.each(themes)('the navigation list colours tokens as the $name editor theme does', ({ name, cssBlock }) => {
    const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../styles/logs.css'), 'utf8');
    const block = cssBlock.exec(css)![1];
    const variable = (part: string) => new RegExp(`--log-token-${part}:\\s*#([0-9a-f]{6});`, 'i').exec(block)?.[1].toUpperCase();
    for (const part of [...levels, 'date', 'constant', 'string']) {
      const rule = themeTokenRules.find((r) => r.token.endsWith('.log.' + part))!;
      expect(variable(part), part).toBe(rule[name]);
    }
    expect(colour('string.regexp.log.exceptiontype', name)).toBe(levelColour('error', name));
    expect(colour('string.key.log.exception', name)).toBe(colour('string.log.string', name));
  });
});
