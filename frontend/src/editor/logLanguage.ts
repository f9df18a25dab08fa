// Token rules and theme colours of the "log" language. Monaco's tokeniser runs
// the rules for the editor window and for the navigation list, which maps a
// token back to its rule by the same ordered table.
//
// Rules colour whole words. A word is a run of letters, digits and "_", with
// "-" or "." joining word characters: "thread-14", "upstream-7402" and
// "System.IO" are one word each. Monarch tries the rules at each position
// against the rest of the line only, so "\b" there always sees a boundary and a
// look-behind sees nothing; two things keep every rule on word boundaries
// instead:
// - a rule that ends on a word character carries `wordEnd`, so it cannot stop
//   inside a word;
// - text no rule claims is consumed a whole word at a time (`plainText`), so
//   the next rule is only ever tried at the start of a word or at a character
//   outside words.
import type * as Monaco from 'monaco-editor/editor/editor.api.js';

export interface LogRule {
  /** Pattern source, compiled case-insensitively and with Unicode classes; a leading "^" restricts the rule to the start of a line. */
  source: string;
  token: string;
}

const wordChar = String.raw`[\p{L}\p{N}_]`;
const wordEnd = String.raw`(?!${wordChar}|[.-]${wordChar})`;
const time = String.raw`\d{1,2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|\s?[+-]\d{1,2}:?\d{2})?`;

export const logRules: readonly LogRule[] = [
  { source: String.raw`^\s*at\s+.*$`, token: 'string.key.log.exception' },
  {
    source: String.raw`\[(?:trace|verbose|verb|vrb|vb|v)\]|(?:trace|verbose)${wordEnd}:?`,
    token: 'comment.log.verbose',
  },
  { source: String.raw`\[(?:debug|dbug|dbg|de|d)\]|debug${wordEnd}:?`, token: 'markup.changed.log.debug' },
  {
    // "information" is also an ordinary word of log messages; bare, it is a
    // level only in the shape "Information:".
    source: String.raw`\[(?:information|info|inf|in|i)\]|(?:hint|info|notice)${wordEnd}:?|information:`,
    token: 'markup.inserted.log.info',
  },
  { source: String.raw`\[(?:warning|warn|wrn|wn|w)\]|(?:warning|warn)${wordEnd}:?`, token: 'markup.deleted.log.warning' },
  {
    source: String.raw`\[(?:error|eror|err|er|e|fatal|fatl|ftl|fa|f)\]|(?:alert|critical|emergency|error|failure|fail|fatal)${wordEnd}:?`,
    token: 'string.regexp.log.error',
  },
  {
    // An ISO date and its time are one word ("2024-05-06T10:00:00Z"), so the
    // time belongs to the date's token.
    source: String.raw`\d{4}-\d{2}-\d{2}(?:T${time})?${wordEnd}|\d{2}[^\w\s]\d{2}[^\w\s]\d{4}${wordEnd}|T?${time}${wordEnd}`,
    token: 'comment.log.date',
  },
  { source: String.raw`[0-9a-f]{8}-?(?:[0-9a-f]{4}-?){3}[0-9a-f]{12}${wordEnd}`, token: 'constant.language.log.constant' },
  {
    // Hashes of the usual lengths, and ids of eight or more hex digits that
    // contain a decimal digit ("a3f9c2e1"); words like "deadbeef" stay words.
    source: String.raw`(?:[0-9a-f]{40}|[0-9a-f]{10}|[0-9a-f]{7}|(?=[a-f]*\d)[0-9a-f]{8,})${wordEnd}`,
    token: 'constant.language.log.constant',
  },
  { source: String.raw`(?:[0-9a-f]{2,}[:-])+[0-9a-f]{2,}${wordEnd}`, token: 'constant.language.log.constant' },
  { source: String.raw`(?:\d{1,3}\.){3}\d{1,3}${wordEnd}`, token: 'constant.language.log.constant' },
  {
    // Greedy up to the last word character before the next space, so the
    // URL ends on a word and trailing punctuation stays outside.
    source: String.raw`[a-z][a-z0-9+.-]*:\/\/\S*${wordChar}\/?`,
    token: 'constant.language.log.constant',
  },
  { source: String.raw`[\p{L}\p{N}_.-]*Exception${wordEnd}`, token: 'string.regexp.log.exceptiontype' },
  { source: String.raw`"[^"]*"|'[^']*'`, token: 'string.log.string' },
  { source: String.raw`(?:0x[0-9a-f]+|\d+|true|false|null)${wordEnd}`, token: 'constant.language.log.constant' },
  { source: String.raw`(?:[\p{L}\p{N}_-]+\.)+[\p{L}\p{N}_-]+${wordEnd}`, token: 'constant.language.log.constant' },
];

/** Tried after every rule: a word or a run of spaces that no rule claimed, left uncoloured. */
const plainText = String.raw`${wordChar}+(?:[.-]${wordChar}+)*|\s+`;

export const logMonarchLanguage: Monaco.languages.IMonarchLanguage = {
  defaultToken: '',
  ignoreCase: true,
  unicode: true,
  tokenizer: {
    root: [
      ...logRules.map((rule): Monaco.languages.IMonarchLanguageRule => [rule.source, rule.token]),
      [plainText, ''],
    ],
  },
};

export interface ThemeTokenRule {
  token: string;
  /** For the dark theme, whose editor background is #1E1E1E. */
  dark: string;
  /** For the light theme, whose editor background is #FFFFFF. */
  light: string;
  fontStyle?: string;
}

// Levels read as grey, violet, green, amber and red in both themes, each
// distinct from the others and from the date, value and string colours, and
// every colour keeps a contrast of at least 4.5:1 on its editor background.
// The navigation list uses the same values (logs.css).
export const themeTokenRules: readonly ThemeTokenRule[] = [
  { token: 'comment.log.verbose', dark: '9A9A9A', light: '6E6E6E' },
  { token: 'markup.changed.log.debug', dark: 'C586C0', light: 'A626A4' },
  { token: 'markup.inserted.log.info', dark: '89D185', light: '2E7D32' },
  { token: 'markup.deleted.log.warning', dark: 'FFB347', light: 'B35C00' },
  { token: 'string.regexp.log.error', dark: 'FF6161', light: 'C62828', fontStyle: 'bold' },
  { token: 'comment.log.date', dark: '4EC9B0', light: '00796B' },
  { token: 'constant.language.log.constant', dark: '569CD6', light: '0000FF' },
  { token: 'string.log.string', dark: 'CE9178', light: '795E26' },
  { token: 'string.regexp.log.exceptiontype', dark: 'FF6161', light: 'C62828', fontStyle: 'italic' },
  { token: 'string.key.log.exception', dark: 'CE9178', light: '795E26', fontStyle: 'italic' },
  { token: 'support.function.bat', dark: 'DCDCAA', light: '795E26' },
  { token: 'support.function.ps1', dark: 'DCDCAA', light: '795E26' },
  { token: 'attribute.name.ps1', dark: '569CD6', light: '0000FF' },
];
