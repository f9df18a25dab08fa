// Token rules of the "log" language. The same ordered table drives Monaco's
// tokeniser and `tokenizeLogLine`, which the log navigation list uses to
// colour lines outside an editor and to map a token back to its rule.

export interface LogRule {
  /** Pattern source; a leading "^" restricts the rule to the start of a line. */
  source: string;
  token: string;
}

export const logRules: readonly LogRule[] = [
  { source: String.raw`^\s*at\s+.*$`, token: 'string.key.log.exception' },
  { source: String.raw`\[(?:trace|verbose|verb|vrb|vb|v)\]|\b(?:trace|verbose)\b:?`, token: 'comment.log.verbose' },
  { source: String.raw`\[(?:debug|dbug|dbg|de|d)\]|\bdebug\b:?`, token: 'markup.changed.log.debug' },
  {
    source: String.raw`\[(?:information|info|inf|in|i)\]|\b(?:hint|info|information|notice)\b:?`,
    token: 'markup.inserted.log.info',
  },
  { source: String.raw`\[(?:warning|warn|wrn|wn|w)\]|\b(?:warning|warn)\b:?`, token: 'markup.deleted.log.warning' },
  {
    source: String.raw`\[(?:error|eror|err|er|e|fatal|fatl|ftl|fa|f)\]|\b(?:alert|critical|emergency|error|failure|fail|fatal)\b:?`,
    token: 'string.regexp.log.error',
  },
  {
    source: String.raw`\b\d{4}-\d{2}-\d{2}(?=T|\b)|\b\d{2}[^\w\s]\d{2}[^\w\s]\d{4}\b|T?\d{1,2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|\s?[+-]\d{1,2}:?\d{2})?\b`,
    token: 'comment.log.date',
  },
  { source: String.raw`\b[0-9a-f]{8}-?(?:[0-9a-f]{4}-?){3}[0-9a-f]{12}\b`, token: 'constant.language.log.constant' },
  { source: String.raw`\b(?:[0-9a-f]{40}|[0-9a-f]{10}|[0-9a-f]{7})\b`, token: 'constant.language.log.constant' },
  { source: String.raw`\b(?:[0-9a-f]{2,}[:-])+[0-9a-f]{2,}\b`, token: 'constant.language.log.constant' },
  { source: String.raw`\b(?:\d{1,3}\.){3}\d{1,3}\b`, token: 'constant.language.log.constant' },
  { source: String.raw`\b[a-z][a-z0-9+.-]*:\/\/\S+\b\/?`, token: 'constant.language.log.constant' },
  { source: String.raw`\b[a-zA-Z.]*Exception\b`, token: 'string.regexp.log.exceptiontype' },
  { source: String.raw`"[^"]*"|'[^']*'`, token: 'string.log.string' },
  { source: String.raw`\b(?:0x[0-9a-f]+|\d+|true|false|null)\b`, token: 'constant.language.log.constant' },
  { source: String.raw`(?:[\w-]+\.)+[\w-]+`, token: 'constant.language.log.constant' },
];

export interface LogToken {
  start: number;
  end: number;
  /** Empty for text no rule matched. */
  token: string;
  /** Index into `logRules`, or -1 for unmatched text. */
  rule: number;
}

interface CompiledRule {
  atLineStart: boolean;
  regex: RegExp;
}

// Compiled the way the editor's tokeniser compiles them: anchored at the
// current position and matched against the rest of the line, so "\b" at that
// position always sees a boundary, exactly as in the editor.
const compiled: CompiledRule[] = logRules.map((rule) => {
  const atLineStart = rule.source.startsWith('^');
  const body = atLineStart ? rule.source.slice(1) : rule.source;
  return { atLineStart, regex: new RegExp('^(?:' + body + ')', 'i') };
});

/** Splits one line into tokens: the first rule that matches at a position wins. */
export function tokenizeLogLine(line: string): LogToken[] {
  const tokens: LogToken[] = [];
  let pos = 0;
  while (pos < line.length) {
    const rest = line.slice(pos);
    let matchedRule = -1;
    let length = 0;
    for (let i = 0; i < compiled.length; i++) {
      const rule = compiled[i];
      if (rule.atLineStart && pos !== 0) continue;
      const m = rule.regex.exec(rest);
      if (m && m[0].length > 0) {
        matchedRule = i;
        length = m[0].length;
        break;
      }
    }
    if (matchedRule === -1) {
      const last = tokens[tokens.length - 1];
      if (last && last.rule === -1) last.end = pos + 1;
      else tokens.push({ start: pos, end: pos + 1, token: '', rule: -1 });
      pos += 1;
      continue;
    }
    tokens.push({ start: pos, end: pos + length, token: logRules[matchedRule].token, rule: matchedRule });
    pos += length;
  }
  return tokens;
}

/** The rule a theme token (with or without the language suffix) came from. */
export function logRuleOfToken(token: string): number {
  const bare = token.endsWith('.log') && !logRules.some((r) => r.token === token) ? token.slice(0, -4) : token;
  return logRules.findIndex((rule) => rule.token === bare);
}

export interface ThemeTokenRule {
  token: string;
  dark: string;
  light: string;
  fontStyle?: string;
}

export const themeTokenRules: readonly ThemeTokenRule[] = [
  { token: 'comment.log.verbose', dark: '6A9955', light: '008000' },
  { token: 'markup.changed.log.debug', dark: 'D0AC75', light: 'D0AC75' },
  { token: 'markup.inserted.log.info', dark: 'B5CEA8', light: '098658' },
  { token: 'markup.deleted.log.warning', dark: 'CE9178', light: 'A31515' },
  { token: 'string.regexp.log.error', dark: 'D16969', light: '811F3F', fontStyle: 'bold' },
  { token: 'comment.log.date', dark: '6A9955', light: '008000' },
  { token: 'constant.language.log.constant', dark: '569CD6', light: '0000FF' },
  { token: 'string.log.string', dark: 'CE9178', light: 'A31515' },
  { token: 'string.regexp.log.exceptiontype', dark: 'D16969', light: '811F3F', fontStyle: 'italic' },
  { token: 'string.key.log.exception', dark: 'CE9178', light: 'A31515', fontStyle: 'italic' },
  { token: 'support.function.bat', dark: 'DCDCAA', light: '795E26' },
  { token: 'support.function.ps1', dark: 'DCDCAA', light: '795E26' },
  { token: 'attribute.name.ps1', dark: '569CD6', light: '0000FF' },
];
