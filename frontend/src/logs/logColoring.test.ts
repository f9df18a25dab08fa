// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { loadLogTokenizer } from '../editor/logTokenizerForTests';
import type { LineMatch } from './findLineMatches';
import { maxTokens, rowPieces, tokenClass, tokenSpans } from './logColoring';

const tokenize = await loadLogTokenizer();

const match = (start: number, end: number, current = false): LineMatch => ({ start, end, current });
const pieces = (text: string, matches: LineMatch[] = [], rowStart = 0, rowEnd = text.length) =>
  rowPieces(text, rowStart, rowEnd, tokenSpans(text, tokenize), matches).map((p) => [p.text, p.cls]);

describe('tokenClass', () => {
  it.each([
    ['markup.deleted.log.warning.log', 'log-token--warning'],
    ['markup.changed.log.debug.log', 'log-token--debug'],
    ['string.regexp.log.exceptiontype.log', 'log-token--exceptiontype'],
    ['string.key.log.exception.log', 'log-token--exception'],
    ['', ''],
    ['keyword.log', ''],
  ])('%j is %j', (type, cls) => {
    expect(tokenClass(type)).toBe(cls);
  });
});

describe('navigation list colouring', () => {
  it('colours whole words with the tokeniser', () => {
    expect(pieces('10:00:01 [WARN] thread-14 retry a3f9c2e1 "db"')).toEqual([
      ['10:00:01', 'log-token--date'],
      [' ', ''],
      ['[WARN]', 'log-token--warning'],
      [' thread-14 retry ', ''],
      ['a3f9c2e1', 'log-token--constant'],
      [' ', ''],
      ['"db"', 'log-token--string'],
    ]);
  });

  it('marks the current match apart from the others, also where a match crosses tokens', () => {
    const text = '[ERROR] error.log error';
    expect(pieces(text, [match(1, 6), match(8, 13, true), match(18, 23)])).toEqual([
      ['[', 'log-token--error'],
      ['ERROR', 'log-token--error log-match'],
      [']', 'log-token--error'],
      [' ', ''],
      ['error', 'log-token--constant log-match log-match--selected'],
      ['.log', 'log-token--constant'],
      [' ', ''],
      ['error', 'log-token--error log-match'],
    ]);
    expect(pieces(text, [match(5, 10, true)])).toEqual([
      ['[ERRO', 'log-token--error'],
      ['R]', 'log-token--error log-match log-match--selected'],
      [' ', 'log-match log-match--selected'],
      ['er', 'log-token--constant log-match log-match--selected'],
      ['ror.log', 'log-token--constant'],
      [' ', ''],
      ['error', 'log-token--error'],
    ]);
  });

  it('gives a wrapped row that starts inside a token that token’s class', () => {
    expect(pieces('warn: upstream-7402 timed out', [], 2, 14)).toEqual([
      ['rn:', 'log-token--warning'],
      [' upstream', ''],
    ]);
  });

  it('colours only the first tokens of a long line and draws the rest plain', () => {
    const text = Array.from({ length: 200 }, (_, i) => `${i} x`).join(' ');
    const spans = tokenSpans(text, tokenize);
    expect(spans).toHaveLength(maxTokens + 1);
    expect(spans[maxTokens].cls).toBe('');
    const drawn = rowPieces(text, 0, text.length, spans, []);
    expect(drawn.length).toBeLessThanOrEqual(maxTokens);
    expect(drawn.map((p) => p.text).join('')).toBe(text);
    expect(drawn[drawn.length - 1].cls).toBe('');
  });

  it('draws a line plain when the tokeniser fails', () => {
    const failing = () => {
      throw new Error('no tokeniser');
    };
    expect(tokenSpans('ERROR never tokenised', failing)).toEqual([]);
    expect(rowPieces('ERROR x', 0, 7, [], [match(0, 5, true)]).map((p) => p.cls)).toEqual(['log-match log-match--selected', '']);
  });
});
