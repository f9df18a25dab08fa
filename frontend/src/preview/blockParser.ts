// A document as its top-level blocks, each rendered on its own. Rendering the
// blocks one by one gives the same HTML as rendering the whole token list:
// markdown-it's renderer only looks at a neighbouring token for hidden
// (tight-list) paragraphs, which never stand at the top level.
//
// After an edit only the edited region is parsed again when that is sure to
// give the blocks a parse of the whole text gives (see `updateDocument`).
import type { StateCore, Token } from 'markdown-it';
import { markdownRenderer } from './markdownRenderer';
import { headingSlugsOf, headingsOf, mayHoldFootnote, slugFamily, type HeadingEntry } from './markdownExtras';

type References = NonNullable<StateCore['env']['references']>;

export interface Block {
  /**
   * The block's HTML with every source-line attribute written empty
   * (` data-source-line=""`): blocks with equal keys look the same wherever
   * they stand. Text and attribute values always escape `"`, so the empty
   * attribute only ever stands where a source line goes.
   */
  key: string;
  /** The source-line values, 1-based, in the order their attributes appear in the HTML. */
  lines: number[];
  /** 0-based first line and the line after the block, in the normalised text. */
  start: number;
  end: number;
  /** The anchors of its headings before numbering; a heading's number depends on those before it. */
  slugs: string[];
  /** Its headings, for the outline. */
  headings: HeadingEntry[];
  /** The footnotes gathered at the end of the document, which stand for no lines of their own. */
  footnotes?: true;
}

export interface ParsedDocument {
  /** The text with line breaks and NUL characters normalised as markdown-it does. */
  text: string;
  lineStarts: number[];
  blocks: Block[];
  /** markdown-it's reference definitions of the whole text, used to render a re-parsed region. */
  references: References | undefined;
}

type RenderEnv = StateCore['env'] & {
  references?: References;
  tavloLineOffset?: number;
  /** Anchors of the headings before a re-parsed region. */
  tavloSlugs?: string[];
};

export const emptyLineAttribute = ' data-source-line=""';
const lineAttribute = / data-source-line="(\d+)"/g;

/** markdown-it's own input normalisation; applying it first lets line numbers be counted on our side. */
export function normaliseText(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(/\0/g, '\uFFFD');
}

function lineStartsOf(text: string): number[] {
  const starts = [0];
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) starts.push(at + 1);
  return starts;
}

/** Fills a key's empty source-line attributes with `lines[from]`, `lines[from + 1]`, … */
export function blockHtml(key: string, lines: ArrayLike<number>, from = 0): string {
  if (!key.includes(emptyLineAttribute)) return key;
  let next = from;
  return key.replaceAll(emptyLineAttribute, () => ` data-source-line="${lines[next++]}"`);
}

function blocksOf(tokens: Token[], env: RenderEnv, lineOffset: number): Block[] {
  const md = markdownRenderer();
  const blocks: Block[] = [];
  let previousEnd = lineOffset;
  for (let i = 0; i < tokens.length; ) {
    const first = tokens[i];
    let next = i + 1;
    // Nesting is counted, not read from `level`: the footnotes' tokens are made after parsing and carry none.
    for (let depth = first.nesting; depth > 0 && next < tokens.length; next++) depth += tokens[next].nesting;
    const slice = tokens.slice(i, next);
    const html = md.renderer.render(slice, md.options, env);
    const lines: number[] = [];
    const key = html.replace(lineAttribute, (_: string, line: string) => {
      lines.push(Number(line));
      return emptyLineAttribute;
    });
    const start = first.map ? first.map[0] + lineOffset : previousEnd;
    const end = first.map ? first.map[1] + lineOffset : previousEnd;
    const headings = headingsOf(slice, lineOffset);
    const block: Block = { key, lines, start, end, slugs: headingSlugsOf(slice), headings };
    if (first.type === 'footnote_block_open') block.footnotes = true;
    blocks.push(block);
    previousEnd = end;
    i = next;
  }
  return blocks;
}

export function parseDocument(rawText: string): ParsedDocument {
  const text = normaliseText(rawText);
  const env: RenderEnv = {};
  const tokens = markdownRenderer().parse(text, env);
  return { text, lineStarts: lineStartsOf(text), blocks: blocksOf(tokens, env, 0), references: env.references };
}

/** Index of the line holding `offset`: the last line start at or before it. */
function lineOf(lineStarts: readonly number[], offset: number): number {
  let low = 0;
  let high = lineStarts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (lineStarts[mid] <= offset) low = mid;
    else high = mid - 1;
  }
  return low;
}

/**
 * The block pass over the whole of `text`: it finds the reference
 * definitions for a fraction of a whole parse's time, and a whole parse can
 * go on from its tokens.
 */
function blockPass(text: string): { env: RenderEnv; tokens: Token[] } {
  const md = markdownRenderer();
  const env: RenderEnv = {};
  const tokens: Token[] = [];
  md.block.parse(text, md, env, tokens);
  return { env, tokens };
}

/** The rest of a whole parse after `blockPass`: every core rule but the block pass itself. */
function finishParse(text: string, pass: { env: RenderEnv; tokens: Token[] }): ParsedDocument {
  const md = markdownRenderer();
  const state = new md.core.State(text, md, pass.env);
  state.tokens = pass.tokens;
  md.core.ruler.disable('block');
  try {
    md.core.process(state);
  } finally {
    md.core.ruler.enable('block');
  }
  return {
    text,
    lineStarts: lineStartsOf(text),
    blocks: blocksOf(state.tokens, pass.env, 0),
    references: pass.env.references,
  };
}

function shifted(block: Block, delta: number): Block {
  if (delta === 0) return block;
  return {
    ...block,
    lines: block.lines.map((l) => l + delta),
    start: block.start + delta,
    end: block.end + delta,
    // Most blocks have none: keep their empty list rather than make a new one for each.
    headings: block.headings.length === 0 ? block.headings : block.headings.map((h) => ({ ...h, line: h.line + delta })),
  };
}

export interface DocumentUpdate {
  document: ParsedDocument;
  /** How the blocks were found: unchanged text, a re-parsed region, or the whole text. */
  parse: 'same' | 'region' | 'whole';
}

/**
 * The blocks of `rawText`, re-using those of `previous` where an edit cannot
 * have changed them.
 *
 * A top-level block starting at line s depends only on the lines from s on
 * (and the reference definitions), and where it ends depends on its own lines
 * and the first non-blank line after it, which is where the next block starts.
 * So, with a the first edited line:
 * - every block before the last one that starts before a keeps its place:
 *   the lines it looked at are unchanged; parsing restarts there;
 * - the first old block that starts after the edited text is parsed along
 *   with the region: when the region's parse starts a block on that very line,
 *   the state there is the fresh top-level one, so from there on everything
 *   is the old parse shifted. When it does not (an open fence or HTML block
 *   runs into it, a list swallows it), the whole text is parsed.
 * Reference definitions apply to the whole text: when a region holds one
 * (every definition has "]:"), before or after the edit, it is parsed alone
 * only if the whole text still defines exactly the same references.
 */
export function updateDocument(previous: ParsedDocument | undefined, rawText: string): DocumentUpdate {
  const text = normaliseText(rawText);
  if (previous === undefined) return { document: parseDocument(text), parse: 'whole' };
  const old = previous.text;
  if (text === old) return { document: previous, parse: 'same' };

  const shorter = Math.min(text.length, old.length);
  let prefix = 0;
  while (prefix < shorter && text.charCodeAt(prefix) === old.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    text.charCodeAt(text.length - 1 - suffix) === old.charCodeAt(old.length - 1 - suffix)
  ) {
    suffix++;
  }

  const lineStarts = lineStartsOf(text);
  const lineDelta = lineStarts.length - previous.lineStarts.length;
  const firstEdited = lineOf(previous.lineStarts, prefix);
  // The footnotes at the end stand for no lines; they are set aside and put back unchanged.
  const last = previous.blocks[previous.blocks.length - 1];
  const footnotes = last?.footnotes ? last : undefined;
  const blocks = footnotes ? previous.blocks.slice(0, -1) : previous.blocks;

  // The last block that starts before the first edited line is parsed again.
  let restart = -1;
  for (let low = 0, high = blocks.length - 1; low <= high; ) {
    const mid = (low + high) >> 1;
    if (blocks[mid].start < firstEdited) {
      restart = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  // A table interrupts a paragraph only when its delimiter row follows: the
  // block before a table has looked at the table's second line as well.
  if (restart > 0 && blocks[restart].start + 1 >= firstEdited) restart--;
  const regionStart = restart >= 0 ? blocks[restart].start : 0;

  // The first old line whose text, and everything after it, survived the edit
  // (its line break in front of it included).
  const unchangedFrom = old.length - suffix;
  let resume = blocks.length;
  for (let low = Math.max(restart, 0), high = blocks.length - 1; low <= high; ) {
    const mid = (low + high) >> 1;
    if (blocks[mid].start > firstEdited && previous.lineStarts[blocks[mid].start] > unchangedFrom) {
      resume = mid;
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }

  const whole = (): DocumentUpdate => ({ document: parseDocument(text), parse: 'whole' });
  const oldOffset = (line: number) => (line < previous.lineStarts.length ? previous.lineStarts[line] : old.length);
  const newOffset = (line: number) => (line < lineStarts.length ? lineStarts[line] : text.length);

  const resumeBlock = resume < blocks.length ? blocks[resume] : undefined;
  const oldRegionEnd = resumeBlock ? oldOffset(resumeBlock.start) : old.length;
  const newRegionEnd = resumeBlock ? newOffset(resumeBlock.start + lineDelta) : text.length;
  const regionFrom = newOffset(regionStart);
  const parseEnd = resumeBlock ? newOffset(resumeBlock.end + lineDelta) : text.length;
  const oldRegion = old.slice(oldOffset(regionStart), oldRegionEnd);
  // Footnotes are numbered in the order of their references over the whole
  // text and gathered at its end: a region that may hold one is not parsed alone.
  if (mayHoldFootnote(oldRegion) || mayHoldFootnote(text.slice(regionFrom, parseEnd))) return whole();
  if (oldRegion.includes(']:') || text.slice(regionFrom, newRegionEnd).includes(']:')) {
    const pass = blockPass(text);
    if (JSON.stringify(pass.env.references ?? {}) !== JSON.stringify(previous.references ?? {})) {
      return { document: finishParse(text, pass), parse: 'whole' };
    }
  }

  const kept = blocks.slice(0, Math.max(restart, 0));
  const env: RenderEnv = {
    references: previous.references,
    tavloLineOffset: regionStart,
    tavloSlugs: kept.flatMap((b) => b.slugs),
  };
  const tokens = markdownRenderer().parse(text.slice(regionFrom, parseEnd), env);
  const region = blocksOf(tokens, env, regionStart);
  if (resumeBlock) {
    const reparsed = region.pop();
    if (reparsed === undefined || reparsed.start !== resumeBlock.start + lineDelta) return whole();
  }
  if (!headingsKeepNumbers(blocks.slice(Math.max(restart, 0), resume), region, blocks.slice(resume), footnotes)) {
    return whole();
  }

  const next: Block[] = kept;
  for (const block of region) next.push(block);
  for (let i = resume; i < blocks.length; i++) next.push(shifted(blocks[i], lineDelta));
  if (footnotes) {
    const end = next.length > 0 ? next[next.length - 1].end : 0;
    next.push({ ...footnotes, start: end, end });
  }
  return { document: { text, lineStarts, blocks: next, references: previous.references }, parse: 'region' };
}

/**
 * Whether the headings after a re-parsed region keep their anchors: they do
 * when the region's headings are the same as before, or when none of the
 * changed ones is of a family (see `slugFamily`) that a later heading has.
 */
function headingsKeepNumbers(
  before: readonly Block[],
  after: readonly Block[],
  later: readonly Block[],
  footnotes: Block | undefined,
): boolean {
  const oldSlugs = before.flatMap((b) => b.slugs);
  const newSlugs = after.flatMap((b) => b.slugs);
  if (oldSlugs.length === newSlugs.length && oldSlugs.every((s, i) => s === newSlugs[i])) return true;
  const families = new Set([...oldSlugs, ...newSlugs].map(slugFamily));
  const affected = (block: Block) => block.slugs.some((s) => families.has(slugFamily(s)));
  return !later.some(affected) && !(footnotes && affected(footnotes));
}
