// One-time Monaco set-up shared by every editor and colouriser on the page:
// themes, the "log" language, the batch and PowerShell additions, Markdown
// folding and the worker factory.
import { monaco } from './monaco';
import * as bat from 'monaco-editor/languages/definitions/bat/bat.js';
import * as powershell from 'monaco-editor/languages/definitions/powershell/powershell.js';
import type { ThemeName } from '../bridge/records';
import { logMonarchLanguage, themeTokenRules } from './logLanguage';
import { markdownFoldingRanges } from './markdownFolding';
import { findLanguageId as findInList } from './languageLookup';
import { installWorkerFactory } from './workerFactory';
import { provideMonaco } from './loadedMonaco';

export const darkThemeName = 'tavlo-dark';
export const lightThemeName = 'tavlo-light';

export function monacoThemeName(theme: ThemeName | string): string {
  return theme === 'dark' ? darkThemeName : lightThemeName;
}

// The current match of a log search is the log editor's selection, shown while
// the find bar keeps the focus: the selection is a strong colour whether the
// editor is focused or not, and the other occurrences Monaco marks (the
// selected text elsewhere, the other matches of its own find) stay soft. The
// themes are shared with the Markdown editor, whose find shows its current
// match with a border.
const darkColors = {
  'editor.selectionBackground': '#1F5FAF',
  'editor.inactiveSelectionBackground': '#1F5FAF',
  'editor.selectionHighlightBackground': '#ADD6FF26',
  'editor.findMatchBackground': '#FF963266',
  'editor.findMatchBorder': '#FF9632',
  'editor.findMatchHighlightBackground': '#FFD70033',
};

const lightColors = {
  'editor.selectionBackground': '#8AC2FF',
  'editor.inactiveSelectionBackground': '#8AC2FF',
  'editor.selectionHighlightBackground': '#ADD6FF80',
  'editor.findMatchBackground': '#FF963280',
  'editor.findMatchBorder': '#B34D00',
  'editor.findMatchHighlightBackground': '#FFD70059',
};

function defineThemes(): void {
  const rules = (column: 'dark' | 'light') =>
    themeTokenRules.map((rule) => ({
      token: rule.token,
      foreground: rule[column],
      ...(rule.fontStyle ? { fontStyle: rule.fontStyle } : {}),
    }));
  monaco.editor.defineTheme(darkThemeName, { base: 'vs-dark', inherit: true, rules: rules('dark'), colors: darkColors });
  monaco.editor.defineTheme(lightThemeName, { base: 'vs', inherit: true, rules: rules('light'), colors: lightColors });
}

function registerLogLanguage(): void {
  monaco.languages.register({ id: 'log', extensions: ['.log'], aliases: ['Log', 'log'] });
  monaco.languages.setMonarchTokensProvider('log', logMonarchLanguage);
}

type MonarchRules = monaco.languages.IMonarchLanguageRule[];

function withRootRules(
  language: monaco.languages.IMonarchLanguage,
  first: MonarchRules,
): monaco.languages.IMonarchLanguage {
  const root = (language.tokenizer.root ?? []) as MonarchRules;
  return { ...language, tokenizer: { ...language.tokenizer, root: [...first, ...root] } };
}

// Registered here rather than through Monaco's lazy registration so that the
// extended tokenisers are the only ones ever installed for these ids.
function registerShellScriptLanguages(): void {
  monaco.languages.register({ id: 'bat', extensions: ['.bat', '.cmd'], aliases: ['Batch', 'bat'] });
  monaco.languages.setLanguageConfiguration('bat', bat.conf);
  monaco.languages.setMonarchTokensProvider(
    'bat',
    withRootRules(bat.language, [
      [
        /^(\s*@?)(?!(?:call|defined|echo|endlocal|errorlevel|exist|for|goto|if|not|pause|popd|pushd|rem|set|setlocal|shift|start|title)\b)([a-zA-Z][\w.-]*)/,
        ['', 'support.function'],
      ],
    ]),
  );

  monaco.languages.register({ id: 'powershell', extensions: ['.ps1', '.psm1', '.psd1'], aliases: ['PowerShell', 'powershell', 'ps', 'ps1'] });
  monaco.languages.setLanguageConfiguration('powershell', powershell.conf);
  monaco.languages.setMonarchTokensProvider(
    'powershell',
    withRootRules(powershell.language, [
      [/-[a-zA-Z][\w-]*/, 'attribute.name'],
      [/^(\s*)([a-zA-Z][\w]*-[a-zA-Z][\w-]*)/, ['', 'support.function']],
      [/([|;]\s*)([a-zA-Z][\w]*-[a-zA-Z][\w-]*)/, ['delimiter', 'support.function']],
    ]),
  );
}

// A small JSON colouriser: code blocks marked "json" are common in Markdown,
// and the full JSON language service would need a worker of its own.
function registerJson(): void {
  monaco.languages.register({ id: 'json', extensions: ['.json'], aliases: ['JSON', 'json'] });
  monaco.languages.setLanguageConfiguration('json', {
    brackets: [
      ['{', '}'],
      ['[', ']'],
    ],
    autoClosingPairs: [
      { open: '{', close: '}' },
      { open: '[', close: ']' },
      { open: '"', close: '"' },
    ],
  });
  monaco.languages.setMonarchTokensProvider('json', {
    defaultToken: '',
    tokenizer: {
      root: [
        [/"(?:[^"\\]|\\.)*"(?=\s*:)/, 'string.key.json'],
        [/"(?:[^"\\]|\\.)*"/, 'string.value.json'],
        [/-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/, 'number'],
        [/\b(?:true|false|null)\b/, 'keyword'],
        [/[{}[\]]/, '@brackets'],
        [/[,:]/, 'delimiter'],
        [/\/\/.*$/, 'comment'],
      ],
    },
  });
}

function registerMarkdownFolding(): void {
  monaco.languages.registerFoldingRangeProvider('markdown', {
    provideFoldingRanges(model) {
      return markdownFoldingRanges(model.getLineCount(), (line) => model.getLineContent(line)).map((range) => ({
        start: range.start,
        end: range.end,
      }));
    },
  });
}

/** The registered language for a code block's language word, if any. */
export function findLanguageId(word: string): string | undefined {
  return findInList(word, monaco.languages.getLanguages());
}

let done = false;

export function setUpMonaco(): void {
  if (done) return;
  done = true;
  provideMonaco(monaco);
  registerLogLanguage();
  registerShellScriptLanguages();
  registerJson();
  defineThemes();
  registerMarkdownFolding();
  installWorkerFactory();
  // Creating one model up front initialises Monaco's model and language
  // services before the first editor needs them.
  monaco.editor.createModel('', 'json').dispose();
}

export { monaco };
