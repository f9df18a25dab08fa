// One-time Monaco set-up shared by every editor and colouriser on the page:
// themes, the "log" language, the batch and PowerShell additions, Markdown
// folding and the worker factory.
import { monaco } from './monaco';
import * as bat from 'monaco-editor/languages/definitions/bat/bat.js';
import * as powershell from 'monaco-editor/languages/definitions/powershell/powershell.js';
import type { ThemeName } from '../bridge/records';
import { logRules, themeTokenRules } from './logLanguage';
import { markdownFoldingRanges } from './markdownFolding';
import { findLanguageId as findInList } from './languageLookup';
import { installWorkerFactory } from './workerFactory';
import { provideMonaco } from './loadedMonaco';

export const darkThemeName = 'tavlo-dark';
export const lightThemeName = 'tavlo-light';

export function monacoThemeName(theme: ThemeName | string): string {
  return theme === 'dark' ? darkThemeName : lightThemeName;
}

function defineThemes(): void {
  const rules = (column: 'dark' | 'light') =>
    themeTokenRules.map((rule) => ({
      token: rule.token,
      foreground: rule[column],
      ...(rule.fontStyle ? { fontStyle: rule.fontStyle } : {}),
    }));
  monaco.editor.defineTheme(darkThemeName, { base: 'vs-dark', inherit: true, rules: rules('dark'), colors: {} });
  monaco.editor.defineTheme(lightThemeName, { base: 'vs', inherit: true, rules: rules('light'), colors: {} });
}

function registerLogLanguage(): void {
  monaco.languages.register({ id: 'log', extensions: ['.log'], aliases: ['Log', 'log'] });
  monaco.languages.setMonarchTokensProvider('log', {
    defaultToken: '',
    ignoreCase: true,
    tokenizer: {
      root: logRules.map((rule) => [new RegExp(rule.source), rule.token] as monaco.languages.IMonarchLanguageRule),
    },
  });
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
