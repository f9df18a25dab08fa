// Coordinate conversions for the log editor window.
//
// Three coordinate systems meet here: Monaco's model (every line break is a
// single "\n"), the window's raw text as the host sent it ("\r\n", "\r" or
// "\n" breaks, UTF-16 code units) and UTF-8 byte offsets in the log. The
// window can hold 2 MiB and the conversions run on every cursor move, so each
// one is a single forward walk that leans on native string searches where it
// can, and allocates nothing per character.

/** Most bytes the host puts into one window. */
export const maxWindowBytes = 2_097_152;
/** An edited window may grow a little past a full window before edits are refused. */
export const maxEditedWindowBytes = 2_105_344;
/** Longest clipboard text a paste may bring in, in UTF-16 code units. */
export const maxPasteChars = 2_097_152;

export type LineBreak = '\r\n' | '\n';

const CR = 0x0d;
const LF = 0x0a;

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

// Skips a run of ASCII natively; logs are mostly ASCII, so the per-character
// loops below only see the few characters outside it. `test` on a sticky
// expression moves lastIndex without building a match.
const asciiRun = /[\0-\x7f]*/y;

function asciiRunEnd(text: string, from: number): number {
  asciiRun.lastIndex = from;
  asciiRun.test(text);
  return asciiRun.lastIndex;
}

/**
 * UTF-8 bytes of text[0, end). A surrogate pair is 4 bytes only when both
 * halves lie inside the range; a lone half is 3, as TextEncoder writes it as U+FFFD.
 */
function utf8Prefix(text: string, end: number): number {
  // Cut once so the ASCII scan stops at `end` instead of running on through the window.
  const s = end < text.length ? text.slice(0, end) : text;
  let bytes = 0;
  let i = 0;
  while (i < end) {
    const runEnd = asciiRunEnd(s, i);
    bytes += runEnd - i;
    i = runEnd;
    for (; i < end; i++) {
      const code = s.charCodeAt(i);
      if (code < 0x80) break;
      if (code < 0x800) {
        bytes += 2;
      } else if (isHighSurrogate(code) && i + 1 < end && isLowSurrogate(s.charCodeAt(i + 1))) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    }
  }
  return bytes;
}

export function utf8Length(text: string): number {
  return utf8Prefix(text, text.length);
}

function isIndex(value: number, length: number): boolean {
  return Number.isInteger(value) && value >= 0 && value <= length;
}

/** Raw index where the model reaches `modelIndex`, counting "\r\n" as one model character. */
export function modelToRaw(raw: string, modelIndex: number): number | undefined {
  if (!Number.isInteger(modelIndex) || modelIndex < 0) return undefined;
  // Only "\r\n" pairs make the two counts differ (a lone "\r" is one character in
  // both), so jump from pair to pair and count the stretches between them.
  let pos = 0;
  let model = 0;
  for (;;) {
    const pair = raw.indexOf('\r\n', pos);
    const stretchEnd = pair === -1 ? raw.length : pair;
    if (modelIndex - model <= stretchEnd - pos) return pos + (modelIndex - model);
    if (pair === -1) return undefined;
    model += stretchEnd - pos + 1;
    pos = pair + 2;
  }
}

/** Model index of a raw index; undefined between "\r" and "\n" or outside the text. */
export function rawToModel(raw: string, rawIndex: number): number | undefined {
  if (!isIndex(rawIndex, raw.length)) return undefined;
  if (rawIndex > 0 && raw.charCodeAt(rawIndex - 1) === CR && raw.charCodeAt(rawIndex) === LF) return undefined;
  let pairs = 0;
  for (let pair = raw.indexOf('\r\n'); pair !== -1 && pair + 2 <= rawIndex; pair = raw.indexOf('\r\n', pair + 2)) {
    pairs++;
  }
  return rawIndex - pairs;
}

/** UTF-8 offset of a raw index; undefined outside the text or inside a surrogate pair. */
export function rawToByte(raw: string, rawIndex: number): number | undefined {
  if (!isIndex(rawIndex, raw.length)) return undefined;
  if (
    rawIndex > 0 &&
    rawIndex < raw.length &&
    isHighSurrogate(raw.charCodeAt(rawIndex - 1)) &&
    isLowSurrogate(raw.charCodeAt(rawIndex))
  ) {
    return undefined;
  }
  return utf8Prefix(raw, rawIndex);
}

/** Raw index of a UTF-8 offset; undefined when the offset falls inside a character or past the end. */
export function byteToRaw(raw: string, byteOffset: number): number | undefined {
  if (!Number.isInteger(byteOffset) || byteOffset < 0) return undefined;
  // No character is shorter than its code units, so the index is at most the
  // offset and the walk never needs more of the text; a pair cut by this stays
  // a mismatch either way.
  const text = byteOffset < raw.length ? raw.slice(0, byteOffset) : raw;
  const length = text.length;
  let bytes = 0;
  let i = 0;
  while (bytes < byteOffset && i < length) {
    // Within an ASCII run bytes and indexes advance together, so the answer may lie inside it.
    const runEnd = asciiRunEnd(text, i);
    if (bytes + (runEnd - i) >= byteOffset) return i + (byteOffset - bytes);
    bytes += runEnd - i;
    i = runEnd;
    for (; bytes < byteOffset && i < length; i++) {
      const code = text.charCodeAt(i);
      if (code < 0x80) break;
      if (code < 0x800) {
        bytes += 2;
      } else if (isHighSurrogate(code) && i + 1 < length && isLowSurrogate(text.charCodeAt(i + 1))) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    }
  }
  return bytes === byteOffset ? i : undefined;
}

/**
 * Where the host replaced invalid bytes: each invalid byte is one U+FFFD that
 * stands for that single byte, except the U+FFFD characters at `literal`
 * indexes, which are in the file as the three bytes EF BF BD.
 */
export interface InvalidBytes {
  count: number;
  literal: ReadonlySet<number>;
}

const replacementChar = 0xfffd;

function replacementsBefore(raw: string, end: number, invalid: InvalidBytes): number {
  let n = 0;
  for (let i = raw.indexOf('\ufffd'); i !== -1 && i < end; i = raw.indexOf('\ufffd', i + 1)) {
    if (!invalid.literal.has(i)) n++;
  }
  return n;
}

/**
 * File bytes per UTF-16 code unit of the text, for logs read in another
 * encoding than UTF-8: every character of Latin-1 and Windows-1252 is one
 * byte and one unit; UTF-16 takes two bytes per unit. 0 for UTF-8.
 */
export type UnitBytes = 0 | 1 | 2;

export function unitBytesOf(encoding: string): UnitBytes {
  if (encoding === 'latin1' || encoding === 'windows-1252') return 1;
  return encoding === 'utf-16le' || encoding === 'utf-16be' ? 2 : 0;
}

/** Where a byte distance from a line's start falls in its text, for a log read in `encoding`. */
export function lineByteToIndex(encoding: string): (text: string, byte: number) => number | undefined {
  const unitBytes = unitBytesOf(encoding);
  return unitBytes === 0 ? byteToRaw : (text, byte) => fileByteToRaw(text, byte, null, unitBytes);
}

/** Bytes of the file that a window's text stands for. */
export function windowByteLength(raw: string, invalid: InvalidBytes | null, unitBytes: UnitBytes = 0): number {
  if (unitBytes !== 0) return raw.length * unitBytes;
  const bytes = utf8Length(raw);
  return invalid ? bytes - 2 * invalid.count : bytes;
}

/** `rawToByte` for a window whose invalid bytes were replaced one by one. */
export function rawToFileByte(
  raw: string,
  rawIndex: number,
  invalid: InvalidBytes | null,
  unitBytes: UnitBytes = 0,
): number | undefined {
  if (unitBytes !== 0) return isIndex(rawIndex, raw.length) ? rawIndex * unitBytes : undefined;
  const bytes = rawToByte(raw, rawIndex);
  if (bytes === undefined || !invalid) return bytes;
  return bytes - 2 * replacementsBefore(raw, rawIndex, invalid);
}

/** `byteToRaw` for a window whose invalid bytes were replaced one by one. */
export function fileByteToRaw(
  raw: string,
  byteOffset: number,
  invalid: InvalidBytes | null,
  unitBytes: UnitBytes = 0,
): number | undefined {
  if (unitBytes !== 0) {
    const index = byteOffset / unitBytes;
    return Number.isInteger(index) && isIndex(index, raw.length) ? index : undefined;
  }
  if (!invalid) return byteToRaw(raw, byteOffset);
  if (!Number.isInteger(byteOffset) || byteOffset < 0) return undefined;
  let bytes = 0;
  let i = 0;
  while (bytes < byteOffset && i < raw.length) {
    const code = raw.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (isHighSurrogate(code) && i + 1 < raw.length && isLowSurrogate(raw.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else if (code === replacementChar && !invalid.literal.has(i)) bytes += 1;
    else bytes += 3;
    i++;
  }
  return bytes === byteOffset ? i : undefined;
}

/** Every "\r\n", lone "\r" and "\n" becomes "\n", as Monaco's model holds it. */
export function normalizeLineBreaks(text: string): string {
  return text.indexOf('\r') === -1 ? text : text.replace(/\r\n?/g, '\n');
}

/**
 * New line breaks are written as "\r\n" only when every "\n" already in the
 * window belongs to a "\r\n"; a window with any bare "\n" gets "\n".
 */
export function lineBreakStyle(raw: string): LineBreak {
  let sawPair = false;
  for (let lf = raw.indexOf('\n'); lf !== -1; lf = raw.indexOf('\n', lf + 1)) {
    if (lf === 0 || raw.charCodeAt(lf - 1) !== CR) return '\n';
    sawPair = true;
  }
  return sawPair ? '\r\n' : '\n';
}

export interface ModelChange {
  rangeOffset: number;
  rangeLength: number;
  text: string;
}

export interface Replacement {
  start: number;
  end: number;
  rawStart: number;
  rawEnd: number;
  text: string;
}

export interface EditState {
  raw: string;
  rawBytes: number;
  windowOffset: number;
  lineBreak: LineBreak;
}

export type EditPlan =
  | { ok: true; replacements: Replacement[]; raw: string; rawBytes: number }
  | { ok: false; error: string; fatal: boolean };

function inLineBreakStyle(text: string, lineBreak: LineBreak): string {
  const normalized = normalizeLineBreaks(text);
  return lineBreak === '\r\n' && normalized.indexOf('\n') !== -1 ? normalized.replace(/\n/g, '\r\n') : normalized;
}

/** `replacements` sorted highest first; each range is in the original raw text. */
function applyReplacements(raw: string, replacements: readonly Replacement[]): string {
  // One ascending pass instead of slicing the whole window once per cursor.
  const parts: string[] = [];
  let pos = 0;
  for (let k = replacements.length - 1; k >= 0; k--) {
    const r = replacements[k];
    if (r.rawStart < pos) return applyOneByOne(raw, replacements);
    parts.push(raw.slice(pos, r.rawStart), r.text);
    pos = r.rawEnd;
  }
  parts.push(raw.slice(pos));
  return parts.join('');
}

/** Overlapping ranges never come from Monaco, but if they do the result must still be that of applying them in order. */
function applyOneByOne(raw: string, replacements: readonly Replacement[]): string {
  let text = raw;
  for (const r of replacements) text = text.slice(0, r.rawStart) + r.text + text.slice(r.rawEnd);
  return text;
}

/**
 * normalizeLineBreaks(raw) === model, without building a normalised copy of a
 * whole window on every keystroke.
 */
function readsAs(raw: string, model: string): boolean {
  const rawLength = raw.length;
  const modelLength = model.length;
  let m = 0;
  for (let r = 0; r < rawLength; r++, m++) {
    let code = raw.charCodeAt(r);
    if (code === CR) {
      code = LF;
      if (raw.charCodeAt(r + 1) === LF) r++;
    }
    if (m >= modelLength || model.charCodeAt(m) !== code) return false;
  }
  return m === modelLength;
}

function splitsCharacter(): EditPlan {
  return { ok: false, error: 'Edit splits a UTF-8 character', fatal: true };
}

/**
 * Raw index and byte offset of each model index, given in ascending order, in
 * one walk over the window: an event from many cursors must not cost a walk per cursor.
 * Undefined when any index lies outside the text or inside a surrogate pair.
 */
function convertAscending(
  raw: string,
  modelIndexes: readonly number[],
): Map<number, { raw: number; byte: number }> | undefined {
  const result = new Map<number, { raw: number; byte: number }>();
  let pos = 0;
  let model = 0;
  let pair = raw.indexOf('\r\n');
  let lastRaw = 0;
  let lastByte = 0;
  for (const target of modelIndexes) {
    if (!Number.isInteger(target) || target < 0) return undefined;
    // The same stretch-by-stretch count as modelToRaw, resumed where the previous index left it.
    for (;;) {
      const stretchEnd = pair === -1 ? raw.length : pair;
      if (target - model <= stretchEnd - pos) break;
      if (pair === -1) return undefined;
      model += stretchEnd - pos + 1;
      pos = pair + 2;
      pair = raw.indexOf('\r\n', pos);
    }
    const rawIndex = pos + (target - model);
    if (rawIndex > 0 && isHighSurrogate(raw.charCodeAt(rawIndex - 1)) && isLowSurrogate(raw.charCodeAt(rawIndex))) {
      return undefined;
    }
    // lastRaw is never inside a pair, so the bytes of the stretch since it simply add up.
    lastByte += utf8Prefix(raw.slice(lastRaw, rawIndex), rawIndex - lastRaw);
    lastRaw = rawIndex;
    result.set(target, { raw: rawIndex, byte: lastByte });
  }
  return result;
}

/**
 * Turns one Monaco change event into byte-range replacements for the host and
 * the raw text the window will hold once they are applied. A failed conversion
 * is fatal: the window's texts no longer line up and the caller makes it view-only.
 */
export function planEdit(state: EditState, changes: readonly ModelChange[], modelTextAfter: string): EditPlan {
  const { raw, windowOffset, lineBreak } = state;
  const points: number[] = [];
  for (const change of changes) {
    if (!Number.isInteger(change.rangeLength) || change.rangeLength < 0) return splitsCharacter();
    points.push(change.rangeOffset, change.rangeOffset + change.rangeLength);
  }
  const converted = convertAscending(raw, [...new Set(points)].sort((a, b) => a - b));
  if (converted === undefined) return splitsCharacter();

  const replacements: Replacement[] = [];
  for (const change of changes) {
    const start = converted.get(change.rangeOffset)!;
    const end = converted.get(change.rangeOffset + change.rangeLength)!;
    replacements.push({
      start: windowOffset + start.byte,
      end: windowOffset + end.byte,
      rawStart: start.raw,
      rawEnd: end.raw,
      text: inLineBreakStyle(change.text, lineBreak),
    });
  }
  // Highest first, so each one sent to the host leaves the offsets of the rest valid.
  // At equal starts the wider range goes first, so an insertion there lands before
  // the other change's text instead of inside its range.
  replacements.sort((a, b) => b.start - a.start || b.end - a.end);

  let rawBytes = state.rawBytes;
  for (const r of replacements) rawBytes += utf8Length(r.text) - (r.end - r.start);
  if (rawBytes > maxEditedWindowBytes) {
    return { ok: false, error: 'Paste exceeds the 2 MiB editor window', fatal: false };
  }

  const newRaw = applyReplacements(raw, replacements);
  // Inserted text next to a lone "\r" (or between "\r" and "\n") can form or break
  // a "\r\n" pair, so the raw text would no longer read as the editor shows it.
  if (!readsAs(newRaw, modelTextAfter)) {
    return { ok: false, error: 'Could not map the edit to original bytes', fatal: false };
  }
  return { ok: true, replacements, raw: newRaw, rawBytes };
}
