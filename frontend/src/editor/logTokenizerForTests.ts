// Monaco's own tokeniser with the "log" language as the page registers it, for
// tests that run under jsdom. The editor API touches two browser features that
// jsdom lacks; neither takes part in tokenising or editing a model.
import { logMonarchLanguage } from './logLanguage';

export type LogTokenizer = (line: string) => { offset: number; type: string }[];

/** Monaco's editor API under jsdom. */
export async function loadMonacoForTests(): Promise<typeof import('monaco-editor/editor/editor.api.js')> {
  const page = globalThis as { CSS?: { escape(value: string): string } };
  page.CSS ??= { escape: (value) => value };
  window.matchMedia ??= (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener() {},
      removeEventListener() {},
      addListener() {},
      removeListener() {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
  return import('monaco-editor/editor/editor.api.js');
}

export async function loadLogTokenizer(): Promise<LogTokenizer> {
  const monaco = await loadMonacoForTests();
  if (!monaco.languages.getLanguages().some((language) => language.id === 'log')) {
    monaco.languages.register({ id: 'log' });
    monaco.languages.setMonarchTokensProvider('log', logMonarchLanguage);
  }
  return (line) => monaco.editor.tokenize(line, 'log')[0] ?? [];
}
