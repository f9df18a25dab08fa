import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { findLanguageId, type LanguageDescription } from './languageLookup';

const languages = [
  { id: 'shell', aliases: ['Shell', 'sh'] },
  { id: 'bat', aliases: ['Batch', 'bat'] },
  { id: 'typescript', aliases: ['TypeScript', 'ts'] },
  { id: 'cpp', aliases: ['C++', 'Cpp', 'cpp'] },
  { id: 'plain' },
];

describe('findLanguageId', () => {
  it.each([
    ['bash', 'shell'],
    ['cmd', 'bat'],
    [' TS ', 'typescript'],
    ['TypeScript', 'typescript'],
    ['c++', 'cpp'],
    ['SH', 'shell'],
    ['plain', 'plain'],
    ['cobol', undefined],
    ['', undefined],
  ])('%j gives %j', (word, id) => {
    expect(findLanguageId(word, languages)).toBe(id);
  });
});

// The languages as the page registers them: every definition Monaco ships
// (read from its registration files), then the page's own.
function pageLanguages(): LanguageDescription[] {
  const require = createRequire(import.meta.url);
  const root = join(dirname(require.resolve('monaco-editor/editor/editor.api.js')), '../languages/definitions');
  const found: LanguageDescription[] = [];
  for (const name of readdirSync(root)) {
    if (name === 'bat' || name === 'powershell') continue;
    let text: string;
    try {
      text = readFileSync(join(root, name, 'register.js'), 'utf8');
    } catch {
      continue;
    }
    for (const m of text.matchAll(/id:\s*"([^"]+)"[\s\S]*?aliases:\s*\[([^\]]*)\]/g)) {
      found.push({ id: m[1], aliases: [...m[2].matchAll(/"([^"]*)"/g)].map((a) => a[1]) });
    }
  }
  return [
    ...found,
    { id: 'log', aliases: ['Log', 'log'] },
    { id: 'bat', aliases: ['Batch', 'bat'] },
    { id: 'powershell', aliases: ['PowerShell', 'powershell', 'ps', 'ps1'] },
    { id: 'json', aliases: ['JSON', 'json'] },
  ];
}

describe('findLanguageId over every registered language', () => {
  const all = pageLanguages();

  it('sees all of Monaco\'s languages, not a chosen few', () => {
    expect(all.length).toBeGreaterThan(80);
  });

  // Words that fenced code blocks use in practice, mostly aliases rather
  // than ids.
  it.each([
    ['js', 'javascript'],
    ['ts', 'typescript'],
    ['py', 'python'],
    ['c#', 'csharp'],
    ['c', 'c'],
    ['C++', 'cpp'],
    ['objective-c', 'objective-c'],
    ['kotlin', 'kotlin'],
    ['rb', 'ruby'],
    ['yml', 'yaml'],
    ['yaml', 'yaml'],
    ['dockerfile', 'dockerfile'],
    ['bash', 'shell'],
    ['sh', 'shell'],
    ['cmd', 'bat'],
    ['ps1', 'powershell'],
    ['json', 'json'],
    ['log', 'log'],
    ['html', 'html'],
    ['scss', 'scss'],
    ['graphql', 'graphql'],
    ['tf', 'hcl'],
    ['hcl', 'hcl'],
    ['mermaid', undefined],
  ])('%j gives %j', (word, id) => {
    expect(findLanguageId(word, all)).toBe(id);
  });
});
