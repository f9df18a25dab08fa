import { describe, expect, it } from 'vitest';
import { logRuleOfToken, logRules, themeTokenRules, tokenizeLogLine } from './logLanguage';

/** The tokens of a line that carry a rule, as [text, token]. */
function coloured(line: string): [string, string][] {
  return tokenizeLogLine(line)
    .filter((t) => t.rule >= 0)
    .map((t) => [line.slice(t.start, t.end), t.token]);
}

describe('log tokenizer', () => {
  it('has sixteen rules in table order', () => {
    expect(logRules).toHaveLength(16);
    expect(logRules[0].token).toBe('string.key.log.exception');
    expect(logRules[15].token).toBe('constant.language.log.constant');
  });

  it.each([
    ['[TRACE] x', '[TRACE]', 'comment.log.verbose'],
    ['verbose: x', 'verbose:', 'comment.log.verbose'],
    ['[dbg] x', '[dbg]', 'markup.changed.log.debug'],
    ['DEBUG x', 'DEBUG', 'markup.changed.log.debug'],
    ['[inf] x', '[inf]', 'markup.inserted.log.info'],
    ['notice: x', 'notice:', 'markup.inserted.log.info'],
    ['[WRN] x', '[WRN]', 'markup.deleted.log.warning'],
    ['Warning x', 'Warning', 'markup.deleted.log.warning'],
    ['[ftl] x', '[ftl]', 'string.regexp.log.error'],
    ['Failure: x', 'Failure:', 'string.regexp.log.error'],
    ['2024-05-06 x', '2024-05-06', 'comment.log.date'],
    ['06/05/2024 x', '06/05/2024', 'comment.log.date'],
    ['12:30:45.123+02:00 x', '12:30:45.123+02:00', 'comment.log.date'],
    ['123e4567-e89b-12d3-a456-426614174000 x', '123e4567-e89b-12d3-a456-426614174000', 'constant.language.log.constant'],
    ['deadbee x', 'deadbee', 'constant.language.log.constant'],
    ['00:1a:2b:3c x', '00:1a:2b:3c', 'constant.language.log.constant'],
    ['192.168.0.1 x', '192.168.0.1', 'constant.language.log.constant'],
    ['https://example.com/a/b x', 'https://example.com/a/b', 'constant.language.log.constant'],
    ['System.IO.IOException x', 'System.IO.IOException', 'string.regexp.log.exceptiontype'],
    ['"quoted text" x', '"quoted text"', 'string.log.string'],
    ["'single' x", "'single'", 'string.log.string'],
    ['0x1F x', '0x1F', 'constant.language.log.constant'],
    ['NULL x', 'NULL', 'constant.language.log.constant'],
    ['com.example.app x', 'com.example.app', 'constant.language.log.constant'],
  ])('%j starts with %j as %s', (line, text, token) => {
    expect(coloured(line)[0]).toEqual([text, token]);
  });

  it('colours a whole stack-trace line, but only from the start of a line', () => {
    expect(coloured('   at Foo.Bar() in x.cs:line 3')).toEqual([['   at Foo.Bar() in x.cs:line 3', 'string.key.log.exception']]);
    expect(coloured('x at Foo').map(([, t]) => t)).not.toContain('string.key.log.exception');
  });

  it('lets earlier rules win: a level word beats a dotted name', () => {
    expect(coloured('error.log')[0]).toEqual(['error', 'string.regexp.log.error']);
  });

  it('leaves unmatched text without a token and covers the whole line', () => {
    const line = '2024-05-06T10:00:00Z [ERROR] Connection lost to 10.0.0.5';
    const tokens = tokenizeLogLine(line);
    expect(tokens.map((t) => line.slice(t.start, t.end)).join('')).toBe(line);
    expect(coloured(line)).toEqual([
      ['2024-05-06', 'comment.log.date'],
      ['T10:00:00Z', 'comment.log.date'],
      ['[ERROR]', 'string.regexp.log.error'],
      ['10.0.0.5', 'constant.language.log.constant'],
    ]);
  });

  it('maps a token with the language suffix back to its rule', () => {
    expect(logRuleOfToken('comment.log.verbose.log')).toBe(1);
    expect(logRuleOfToken('string.log.string')).toBe(13);
    expect(logRuleOfToken('keyword')).toBe(-1);
  });

  it('has a theme colour for every token the rules produce', () => {
    const themed = new Set(themeTokenRules.map((r) => r.token));
    for (const rule of logRules) expect(themed.has(rule.token)).toBe(true);
  });
});
