// @vitest-environment jsdom
/// <reference types="node" />
// The incremental preview against a full render, on Markdown that nobody here
// wrote: the READMEs and change logs of the installed packages, each edited
// at random. After every edit the content element built block by block must
// serialise exactly as the same text rendered whole and assigned at once.
//
// `npm test` runs a fixed sample; PREVIEW_EQUIVALENCE=all runs every file
// (bench/preview/equivalence).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { BlockView, wholeAgainst } from './blockView';
import { renderMarkdown } from './markdownRenderer';
import { RenderSession } from './renderSession';

const modules = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../node_modules');
const everyFile = process.env.PREVIEW_EQUIVALENCE === 'all';
const editsPerFile = Number(process.env.PREVIEW_EQUIVALENCE_EDITS ?? (everyFile ? 40 : 25));

function corpus(): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && /^(readme|changelog)\.md$/i.test(entry.name)) found.push(full);
    }
  };
  walk(modules);
  return found.sort();
}

// A small deterministic generator, so that a failure can be replayed.
function random(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

// No raw `<table>` opener: text and blocks that the HTML parser moves out of
// an open table (foster parenting) come out wrong in jsdom's DOM (the nodes
// are there, the serialisation misses them), so a DOM with an open raw table
// cannot be compared here.
const snippets = [
  'x', ' ', '\n', '\n\n', '# Heading\n', '- item\n', '1. first\n', '> quote\n', '    indented\n', '| a | b |\n|---|---|\n',
  '*', '**bold**', '`', '[link][ref]', '[ref]', '<div>', '</div>', '<b>', '</p>', '<details open>', '<!-- c -->',
  '<p>', '- [ ] task\n', '---\n', 'Title\n===\n', 'https://example.com ', '\t', '<pre>', '</table>\n\n', '<td>',
];

// Constructs whose output depends on text elsewhere (footnotes, numbered
// heading anchors) and blocks of the renderer's own (math, alerts).
const extendedSnippets = [
  ...snippets,
  '[^1]', '[^note]', '\n[^1]: a note\n', '^[inline note]', '# Heading-1\n', '## Usage\n',
  '$x^2$', '$$\n', '\n$$\na+b\n$$\n', '> [!NOTE]\n', '> [!warning]\n> careful\n',
];

type Edit = (text: string, next: () => number, pieces: readonly string[]) => string;

function lineStartAt(text: string, at: number): number {
  return text.lastIndexOf('\n', at - 1) + 1;
}

const edits: Record<string, Edit> = {
  insert(text, next, pieces) {
    const at = Math.floor(next() * (text.length + 1));
    const snippet = pieces[Math.floor(next() * pieces.length)];
    return text.slice(0, at) + snippet + text.slice(at);
  },
  delete(text, next) {
    const at = Math.floor(next() * text.length);
    const length = 1 + Math.floor(next() * (next() < 0.8 ? 8 : 400));
    return text.slice(0, at) + text.slice(at + length);
  },
  splitFence(text, next) {
    // A fence marker line put anywhere opens a fence (or closes one already open there).
    const at = lineStartAt(text, Math.floor(next() * (text.length + 1)));
    const marker = next() < 0.5 ? '```' : '~~~';
    return text.slice(0, at) + marker + (next() < 0.5 ? 'mermaid' : '') + '\n' + text.slice(at);
  },
  addReference(text, next) {
    const at = lineStartAt(text, Math.floor(next() * (text.length + 1)));
    return text.slice(0, at) + `\n[ref]: https://example.com/${Math.floor(next() * 100)}\n\n` + text.slice(at);
  },
};
const editNames = Object.keys(edits);

function fullRender(text: string): string {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(text);
  return box.innerHTML;
}

/** The first place where two serialisations differ, with some context. */
function firstDifference(actual: string, expected: string): string {
  let i = 0;
  while (i < actual.length && actual[i] === expected[i]) i++;
  return `at ${i}:\n  incremental: ${JSON.stringify(actual.slice(i - 60, i + 80))}\n  full:        ${JSON.stringify(expected.slice(i - 60, i + 80))}`;
}

/** Edits `text` at random and fails on the first edit after which the two DOMs differ. */
export function checkEquivalence(
  name: string,
  original: string,
  seed: number,
  count: number,
  pieces: readonly string[] = snippets,
): void {
  const next = random(seed);
  const root = document.createElement('div');
  const view = new BlockView(root);
  const session = new RenderSession();
  let id = 0;
  let shown = 0;
  let target: readonly string[] | undefined;
  let text = original;
  const history: string[] = [];
  const texts: { text: string; dropped: boolean }[] = [];
  for (let step = 0; step <= count; step++) {
    if (step > 0) {
      const edit = editNames[Math.floor(next() * editNames.length)];
      history.push(edit);
      text = edits[edit](text, next, pieces);
    }
    const update = session.render({ id: ++id, text, base: shown });
    // Now and then an answer is overtaken by a newer text and never shown.
    const dropped = step > 0 && step < count && next() < 0.1;
    texts.push({ text, dropped });
    if (dropped) continue;
    // Long answers go in slices (a slice of 16 blocks each with a deadline
    // already past); now and then the next text arrives before the last
    // one is all in, and goes in against the list it was heading for.
    const way = next();
    if (target === undefined && way < 0.7) {
      view.apply(update);
      shown = update.id;
    } else {
      const stepped = view.applyInSteps(target !== undefined ? wholeAgainst(target, update) : update);
      shown = update.id;
      target = stepped.keys;
      const interrupted = step < count && way > 0.9;
      let done = false;
      for (let slices = 0; !done && !(interrupted && slices === 2); slices++) done = stepped.step(0);
      if (!done) {
        texts.push({ text: '(interrupted)', dropped: true });
        continue;
      }
      target = undefined;
    }
    const actual = root.innerHTML;
    const expected = fullRender(text);
    if (actual !== expected) {
      if (process.env.PREVIEW_EQUIVALENCE_DUMP) fs.writeFileSync(process.env.PREVIEW_EQUIVALENCE_DUMP, JSON.stringify(texts));
      expect.fail(`${name}, seed ${seed}, after edits ${history.join(', ')}: ${firstDifference(actual, expected)}`);
    }
  }
}

function sample(files: string[]): string[] {
  if (everyFile) return files;
  // A spread of small and middle-sized files across the whole listing.
  const fitting = files.filter((f) => fs.statSync(f).size <= 24 << 10);
  const step = Math.max(1, Math.floor(fitting.length / 14));
  return fitting.filter((_, i) => i % step === 0).slice(0, 14);
}

describe('incremental preview equals a full render', () => {
  const files = corpus();

  it('finds the corpus', () => {
    expect(files.length).toBeGreaterThan(0);
  });

  const only = process.env.PREVIEW_EQUIVALENCE_FILE;
  it.each(sample(files).filter((f) => !only || f.endsWith(only)).map((f) => [path.relative(modules, f), f]))('%s', (name, file) => {
    const text = fs.readFileSync(file, 'utf8');
    let seed = 0;
    for (const c of name) seed = (seed * 31 + c.charCodeAt(0)) >>> 0;
    checkEquivalence(name, text, seed, editsPerFile);
  }, 120000);
});

describe('incremental preview around raw HTML', () => {
  // Texts whose blocks change the HTML parser's state for the blocks after them.
  it.each([
    ['an unclosed div takes the following blocks in', '<div>\n\n# a\n\npara\n\n</div>\n\nafter\n'],
    ['a formatting tag left open reopens in the next paragraph', 'one <b>two\n\nthree\n\nfour\n'],
    ['a stray closing p makes an empty paragraph', 'a </p> b\n\nc\n'],
  ])('%s', (_name, text) => {
    for (let seed = 1; seed <= 20; seed++) checkEquivalence(text, text, seed, 12);
  });
});

describe('incremental preview around text that numbers other blocks', () => {
  it.each([
    ['footnotes referenced before and after their definitions', 'One[^a].\n\n[^a]: First.\n\n# Two\n\nThree[^b] and ^[inline].\n\n[^b]: Second.\n'],
    ['headings with the same anchor', '# Setup\n\ntext\n\n## Setup\n\n> ### Setup\n\n# Setup-1\n\n- # Setup\n'],
    ['a footnote holding a heading', '# Notes\n\nSee[^n].\n\n[^n]: text\n\n    # Notes\n\n# Notes\n'],
    ['math and alerts', '$$\nx\n$$\n\n> [!TIP]\n> $y$\n\n```math\nz\n```\n\ntail $a$ text\n'],
  ])('%s', (_name, text) => {
    for (let seed = 1; seed <= 30; seed++) checkEquivalence(text, text, seed, 15, extendedSnippets);
  }, 60000);
});
