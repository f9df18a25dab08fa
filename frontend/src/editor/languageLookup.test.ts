import { describe, expect, it } from 'vitest';
import { findLanguageId } from './languageLookup';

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
