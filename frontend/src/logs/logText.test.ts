import { describe, expect, it } from 'vitest';
import {
  byteToRaw,
  fileByteToRaw,
  lineBreakStyle,
  maxEditedWindowBytes,
  maxWindowBytes,
  modelToRaw,
  normalizeLineBreaks,
  planEdit,
  rawToByte,
  rawToFileByte,
  rawToModel,
  unitBytesOf,
  utf8Length,
  windowByteLength,
  type EditState,
  type InvalidBytes,
  type ModelChange,
  type Replacement,
} from './logText';

const encoder = new TextEncoder();
const bytesOf = (text: string) => encoder.encode(text).length;

function stateOf(raw: string, windowOffset = 0): EditState {
  return { raw, rawBytes: bytesOf(raw), windowOffset, lineBreak: lineBreakStyle(raw) };
}

/** Applies Monaco-style changes (offsets in the text before the event) to a model text. */
function applyToModel(model: string, changes: readonly ModelChange[]): string {
  const sorted = [...changes].sort((a, b) => b.rangeOffset - a.rangeOffset);
  let text = model;
  for (const c of sorted) {
    text = text.slice(0, c.rangeOffset) + normalizeLineBreaks(c.text) + text.slice(c.rangeOffset + c.rangeLength);
  }
  return text;
}

/** Plans an edit the way the editor window does: the model text after is what Monaco would show. */
function plan(state: EditState, changes: ModelChange[]) {
  return planEdit(state, changes, applyToModel(normalizeLineBreaks(state.raw), changes));
}

/** Applies replacements to the log's bytes one after another, as the host receives them. */
function applyToBytes(raw: string, windowOffset: number, replacements: readonly Replacement[]): Uint8Array {
  let bytes = encoder.encode(raw);
  for (const r of replacements) {
    const text = encoder.encode(r.text);
    const next = new Uint8Array(bytes.length - (r.end - r.start) + text.length);
    next.set(bytes.subarray(0, r.start - windowOffset));
    next.set(text, r.start - windowOffset);
    next.set(bytes.subarray(r.end - windowOffset), r.start - windowOffset + text.length);
    bytes = next;
  }
  return bytes;
}

/** Small deterministic generator, so a failing case can be replayed. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('utf8Length', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['é', 2],
    ['€', 3],
    ['😀', 4],
    ['𝄞', 4],
    ['\uFFFD', 3],
    ['\uD800', 3],
    ['\uDC00', 3],
    ['\uDC00\uD800', 6],
    ['a\uD83Db', 5],
    ['x😀é€\r\n', 12],
  ])('%j is %d bytes, as TextEncoder writes it', (text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(bytesOf(text)).toBe(bytes);
  });
});

describe('modelToRaw and rawToModel', () => {
  it.each([
    // raw, model index, raw index
    ['a\r\nb', 0, 0],
    ['a\r\nb', 1, 1],
    ['a\r\nb', 2, 3],
    ['a\r\nb', 3, 4],
    ['a\rb', 2, 2],
    ['a\nb', 2, 2],
    ['\r\r\n\n', 1, 1],
    ['\r\r\n\n', 2, 3],
    ['\r\r\n\n', 3, 4],
    ['x\r\n\r\ny', 3, 5],
    ['😀\r\n', 2, 2],
    ['😀\r\n', 3, 4],
  ])('in %j model %d is raw %d', (raw, model, rawIndex) => {
    expect(modelToRaw(raw, model)).toBe(rawIndex);
    expect(rawToModel(raw, rawIndex)).toBe(model);
  });

  it.each([
    ['a\r\nb', 4],
    ['abc', 4],
    ['', 1],
    ['abc', -1],
    ['abc', 1.5],
    ['abc', Number.NaN],
  ])('in %j model index %d has no raw index', (raw, model) => {
    expect(modelToRaw(raw, model)).toBeUndefined();
  });

  it.each([
    ['a\r\nb', 2, 'between \\r and \\n'],
    ['\r\n', 1, 'between \\r and \\n'],
    ['x\r\r\n', 3, 'between the second \\r and \\n'],
    ['abc', 4, 'past the end'],
    ['abc', -1, 'before the start'],
    ['abc', 0.5, 'not an index'],
  ])('in %j raw index %d has no model index (%s)', (raw, rawIndex) => {
    expect(rawToModel(raw, rawIndex)).toBeUndefined();
  });

  it('maps both ends of the text to each other', () => {
    for (const raw of ['', 'abc', 'a\r\nb\r\n', '\r\n\r\n', 'a\rb\r']) {
      const modelLength = normalizeLineBreaks(raw).length;
      expect(modelToRaw(raw, 0)).toBe(0);
      expect(rawToModel(raw, 0)).toBe(0);
      expect(modelToRaw(raw, modelLength)).toBe(raw.length);
      expect(rawToModel(raw, raw.length)).toBe(modelLength);
    }
  });
});

describe('rawToByte and byteToRaw', () => {
  it.each([
    // raw, raw index, byte offset
    ['abc', 2, 2],
    ['éa', 1, 2],
    ['€a', 1, 3],
    ['😀a', 2, 4],
    ['𝄞😀', 4, 8],
    ['a\r\nb', 3, 3],
    ['é€😀x', 4, 9],
    ['é€😀x', 5, 10],
    ['\uFFFD\uFFFDz', 2, 6],
    ['\uD800z', 1, 3],
    ['', 0, 0],
  ])('in %j raw %d is byte %d', (raw, rawIndex, byte) => {
    expect(rawToByte(raw, rawIndex)).toBe(byte);
    expect(byteToRaw(raw, byte)).toBe(rawIndex);
  });

  it.each([
    ['a😀b', 2, 'inside a surrogate pair'],
    ['𝄞', 1, 'inside a surrogate pair'],
    ['abc', 4, 'past the end'],
    ['abc', -1, 'before the start'],
  ])('in %j raw index %d has no byte offset (%s)', (raw, rawIndex) => {
    expect(rawToByte(raw, rawIndex)).toBeUndefined();
  });

  it.each([
    ['é', 1],
    ['€', 1],
    ['€', 2],
    ['😀', 1],
    ['😀', 2],
    ['😀', 3],
    ['a\uFFFD', 2],
    ['abc', 4],
    ['abc', -1],
    ['abc', 1.5],
  ])('in %j byte %d is inside a character or outside the text', (raw, byte) => {
    expect(byteToRaw(raw, byte)).toBeUndefined();
  });

  it('gives the text length for the whole byte length', () => {
    const raw = 'é€😀\r\n\uFFFD';
    expect(byteToRaw(raw, bytesOf(raw))).toBe(raw.length);
    expect(rawToByte(raw, raw.length)).toBe(bytesOf(raw));
  });

  it('counts a lone high surrogate as 3 bytes', () => {
    const raw = '\uD83Dab';
    expect(rawToByte(raw, 1)).toBe(3);
    expect(byteToRaw(raw, 4)).toBe(2);
  });
});

describe('conversions over random texts', () => {
  const alphabet = ['a', 'é', '€', '😀', '\r', '\n', '\r\n'];

  function randomText(next: () => number, pieces: number): string {
    let text = '';
    for (let i = 0; i < pieces; i++) text += alphabet[Math.floor(next() * alphabet.length)];
    return text;
  }

  it('round-trips every model index outside a surrogate pair through raw and byte offsets', () => {
    const next = random(0x7a71);
    for (let round = 0; round < 300; round++) {
      const raw = randomText(next, Math.floor(next() * 40));
      const model = normalizeLineBreaks(raw);
      for (let m = 0; m <= model.length; m++) {
        const r = modelToRaw(raw, m);
        expect(r, `model ${m} of ${JSON.stringify(raw)}`).toBeDefined();
        expect(normalizeLineBreaks(raw.slice(0, r)).length).toBe(m);
        const byte = rawToByte(raw, r!);
        const insidePair = m > 0 && model.charCodeAt(m - 1) >= 0xd800 && model.charCodeAt(m - 1) <= 0xdbff;
        if (insidePair) {
          expect(byte, `raw ${r} of ${JSON.stringify(raw)}`).toBeUndefined();
          continue;
        }
        expect(byte, `raw ${r} of ${JSON.stringify(raw)}`).toBe(bytesOf(raw.slice(0, r)));
        expect(byteToRaw(raw, byte!)).toBe(r);
        expect(rawToModel(raw, r!)).toBe(m);
      }
      expect(modelToRaw(raw, model.length + 1)).toBeUndefined();
    }
  });

  it('finds a model and byte offset for exactly the raw indexes on boundaries', () => {
    const next = random(0xbeef);
    for (let round = 0; round < 300; round++) {
      const raw = randomText(next, Math.floor(next() * 40));
      const boundaries = new Set<number>();
      for (let i = 0; i <= raw.length; i++) {
        const insidePair = i > 0 && raw.charCodeAt(i - 1) >= 0xd800 && raw.charCodeAt(i - 1) <= 0xdbff;
        const insideBreak = i > 0 && raw[i - 1] === '\r' && raw[i] === '\n';
        expect(rawToModel(raw, i) === undefined, `raw ${i} of ${JSON.stringify(raw)}`).toBe(insideBreak);
        expect(rawToByte(raw, i) === undefined, `raw ${i} of ${JSON.stringify(raw)}`).toBe(insidePair);
        if (!insidePair) boundaries.add(bytesOf(raw.slice(0, i)));
      }
      const total = bytesOf(raw);
      for (let b = 0; b <= total + 1; b++) {
        expect(byteToRaw(raw, b) !== undefined, `byte ${b} of ${JSON.stringify(raw)}`).toBe(boundaries.has(b));
      }
    }
  });
});

describe('normalizeLineBreaks', () => {
  it.each([
    ['a\r\nb', 'a\nb'],
    ['a\rb', 'a\nb'],
    ['a\nb', 'a\nb'],
    ['\r\r\n\n\r', '\n\n\n\n'],
    ['\n\r', '\n\n'],
    ['no breaks', 'no breaks'],
  ])('%j becomes %j', (text, expected) => {
    expect(normalizeLineBreaks(text)).toBe(expected);
  });
});

describe('lineBreakStyle', () => {
  it.each([
    ['a\r\nb\r\n', '\r\n'],
    ['a\r\nb\nc', '\n'],
    ['\na\r\n', '\n'],
    ['a\nb', '\n'],
    ['no breaks', '\n'],
    ['a\rb\r', '\n'],
    ['a\r\r\nb', '\r\n'],
    ['\r\r\n\n', '\n'],
  ])('%j is written with %j', (raw, style) => {
    expect(lineBreakStyle(raw)).toBe(style);
  });
});

describe('planEdit', () => {
  it.each([
    ['one\r\ntwo\r\n', '\r\n', 'one\r\n\r\ntwo\r\n'],
    ['one\ntwo\n', '\n', 'one\n\ntwo\n'],
    ['one\r\ntwo\nthree', '\n', 'one\n\r\ntwo\nthree'],
    ['one\rtwo', '\n', 'one\n\rtwo'],
  ])('a line break typed in %j is sent as %j', (raw, sent, after) => {
    const result = plan(stateOf(raw, 1000), [{ rangeOffset: 3, rangeLength: 0, text: '\n' }]);
    expect(result).toEqual({
      ok: true,
      replacements: [{ start: 1003, end: 1003, rawStart: 3, rawEnd: 3, text: sent }],
      raw: after,
      rawBytes: bytesOf(after),
    });
  });

  it.each([
    ['a\r\nb', 'x\ny\r\nz\rw', 'x\r\ny\r\nz\r\nw'],
    ['a\nb', 'x\ny\r\nz\rw', 'x\ny\nz\nw'],
  ])('pasted text in %j has its breaks written in the window style', (raw, pasted, sent) => {
    const result = plan(stateOf(raw), [{ rangeOffset: 1, rangeLength: 0, text: pasted }]);
    expect(result.ok && result.replacements[0].text).toBe(sent);
  });

  it.each([
    ['a😀b', 1, 2, 1, 5, 'a 4-byte character'],
    ['a𝄞b', 1, 2, 1, 5, 'a 4-byte character'],
    ['a€b', 1, 1, 1, 4, 'a 3-byte character'],
    ['aéb', 1, 1, 1, 3, 'a 2-byte character'],
    ['a\r\nb', 1, 1, 1, 3, 'a CRLF line break'],
    ['a\rb', 1, 1, 1, 2, 'a lone CR'],
    ['é\r\n😀\r\nz', 1, 4, 2, 10, 'breaks around a pair'],
  ])('deleting in %j from model %d, length %d, replaces bytes %d to %d (%s)', (raw, rangeOffset, rangeLength, start, end) => {
    const result = plan(stateOf(raw, 0), [{ rangeOffset, rangeLength, text: '' }]);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.replacements.map((r) => [r.start, r.end, r.text])).toEqual([[start, end, '']]);
    expect(result.rawBytes).toBe(bytesOf(raw) - (end - start));
    expect(result.rawBytes).toBe(bytesOf(result.raw));
  });

  it('turns two cursors into replacements highest first, with absolute offsets', () => {
    // Model "éa\nb€c": type "1" after "é" and "2" after "€", reported lowest first.
    const raw = 'éa\r\nb€c';
    const changes = [
      { rangeOffset: 1, rangeLength: 0, text: '1' },
      { rangeOffset: 5, rangeLength: 0, text: '2' },
    ];
    const result = plan(stateOf(raw, 5_000_000_000), changes);
    expect(result).toEqual({
      ok: true,
      replacements: [
        { start: 5_000_000_009, end: 5_000_000_009, rawStart: 6, rawEnd: 6, text: '2' },
        { start: 5_000_000_002, end: 5_000_000_002, rawStart: 1, rawEnd: 1, text: '1' },
      ],
      raw: 'é1a\r\nb€2c',
      rawBytes: bytesOf(raw) + 2,
    });
  });

  it('keeps many cursors in step across CRLF lines', () => {
    const raw = Array.from({ length: 50 }, (_, i) => `line ${i} é😀`).join('\r\n');
    const model = normalizeLineBreaks(raw);
    const changes: ModelChange[] = [];
    for (let at = model.indexOf('\n'); at !== -1; at = model.indexOf('\n', at + 1)) {
      changes.push({ rangeOffset: at, rangeLength: 1, text: ' | ' });
    }
    const result = plan(stateOf(raw, 10), changes);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.raw).toBe(raw.replaceAll('\r\n', ' | '));
    expect(result.rawBytes).toBe(bytesOf(result.raw));
    expect(result.replacements).toHaveLength(49);
    for (let k = 1; k < result.replacements.length; k++) {
      expect(result.replacements[k].start).toBeLessThan(result.replacements[k - 1].start);
    }
    const replaced = result.replacements.map((r) => new TextDecoder().decode(encoder.encode(raw).subarray(r.start - 10, r.end - 10)));
    expect(new Set(replaced)).toEqual(new Set(['\r\n']));
    expect(applyToBytes(raw, 10, result.replacements)).toEqual(encoder.encode(result.raw));
  });

  it('sends byte ranges that turn the old bytes into the new raw text, for random edits', () => {
    const alphabet = ['a', 'é', '€', '😀', '\r', '\n', '\r\n'];
    const next = random(0x5eed);
    const pick = () => alphabet[Math.floor(next() * alphabet.length)];
    let accepted = 0;
    for (let round = 0; round < 300; round++) {
      let raw = '';
      for (let i = Math.floor(next() * 30); i > 0; i--) raw += pick();
      const model = normalizeLineBreaks(raw);
      const boundaries = [...Array(model.length + 1).keys()].filter((m) => !/[\uD800-\uDBFF]/.test(model[m - 1] ?? ''));
      const points = boundaries.filter(() => next() < 0.3);
      const changes: ModelChange[] = [];
      for (let k = 0; k + 1 < points.length; k += 2) {
        changes.push({ rangeOffset: points[k], rangeLength: points[k + 1] - points[k], text: next() < 0.5 ? '' : pick() + pick() });
      }
      const offset = Math.floor(next() * 1e6);
      const result = plan(stateOf(raw, offset), changes.reverse());
      if (!result.ok) {
        // Only a break typed next to a lone CR can make the raw text read differently.
        expect(result).toMatchObject({ error: 'Could not map the edit to original bytes', fatal: false });
        continue;
      }
      accepted++;
      expect(applyToBytes(raw, offset, result.replacements), JSON.stringify({ raw, changes })).toEqual(encoder.encode(result.raw));
      expect(result.rawBytes).toBe(bytesOf(result.raw));
      for (const r of result.replacements) expect(r.end - r.start).toBe(bytesOf(raw.slice(r.rawStart, r.rawEnd)));
    }
    expect(accepted).toBeGreaterThan(200);
  });

  it('puts an insertion at the start of a replaced range before the replacement', () => {
    const changes = [
      { rangeOffset: 2, rangeLength: 0, text: 'X' },
      { rangeOffset: 2, rangeLength: 2, text: 'Y' },
    ];
    const result = planEdit(stateOf('abcdef'), changes, 'abXYef');
    expect(result).toMatchObject({ ok: true, raw: 'abXYef' });
    expect(result.ok && result.replacements.map((r) => r.text)).toEqual(['Y', 'X']);
  });

  it.each([
    [{ rangeOffset: 2, rangeLength: 0, text: 'x' }, 'inserting inside a pair'],
    [{ rangeOffset: 1, rangeLength: 1, text: '' }, 'deleting the first half of a pair'],
    [{ rangeOffset: 2, rangeLength: 2, text: '' }, 'deleting from inside a pair'],
    [{ rangeOffset: 9, rangeLength: 0, text: 'x' }, 'a range past the text'],
  ])('refuses %o as view-only (%s)', (change) => {
    expect(planEdit(stateOf('a😀b'), [change], 'irrelevant')).toEqual({
      ok: false,
      error: 'Edit splits a UTF-8 character',
      fatal: true,
    });
  });

  it('refuses the whole event when any one change cannot be converted', () => {
    const changes = [
      { rangeOffset: 0, rangeLength: 0, text: 'ok' },
      { rangeOffset: 2, rangeLength: 0, text: 'x' },
    ];
    expect(planEdit(stateOf('a😀b'), changes, 'oka\uD83Dx\uDE00b')).toMatchObject({ ok: false, fatal: true });
  });

  describe('size limit', () => {
    const full = 'a'.repeat(maxWindowBytes);
    const room = maxEditedWindowBytes - maxWindowBytes;

    it.each([
      ['x'.repeat(room), true],
      ['x'.repeat(room + 1), false],
      ['é'.repeat(room / 2), true],
      ['é'.repeat(room / 2 + 1), false],
      ['\n'.repeat(room / 2 + 1), true],
    ])('pasting %#: accepted %s', (pasted, accepted) => {
      const state = { ...stateOf(full), lineBreak: '\n' as const };
      const result = plan(state, [{ rangeOffset: 5, rangeLength: 0, text: pasted }]);
      if (accepted) {
        expect(result.ok).toBe(true);
      } else {
        expect(result).toEqual({ ok: false, error: 'Paste exceeds the 2 MiB editor window', fatal: false });
      }
    });

    it('counts inserted CRLF breaks at two bytes each', () => {
      const state = stateOf('a\r\n'.repeat(Math.floor(maxWindowBytes / 3)) + 'ab');
      expect(state).toMatchObject({ rawBytes: maxWindowBytes, lineBreak: '\r\n' });
      const result = plan(state, [{ rangeOffset: 0, rangeLength: 0, text: '\n'.repeat(room / 2 + 1) }]);
      expect(result).toMatchObject({ ok: false, error: 'Paste exceeds the 2 MiB editor window' });
    });

    it('lets a replacement that frees as many bytes as it adds through a full window', () => {
      const state = stateOf('a'.repeat(maxEditedWindowBytes));
      const result = plan(state, [{ rangeOffset: 0, rangeLength: 4, text: '😀' }]);
      expect(result).toMatchObject({ ok: true, rawBytes: maxEditedWindowBytes });
    });
  });

  it.each([
    // A break typed after a lone CR would join it into one CRLF break.
    ['a\r', { rangeOffset: 2, rangeLength: 0, text: '\n' }],
    // Deleting what separates a CR from an LF merges two breaks into one.
    ['\rx\n', { rangeOffset: 1, rangeLength: 1, text: '' }],
  ])('refuses an edit in %j whose raw text would read differently', (raw, change) => {
    expect(plan(stateOf(raw), [change])).toEqual({
      ok: false,
      error: 'Could not map the edit to original bytes',
      fatal: false,
    });
  });

  it('refuses when the editor shows something other than the mapped result', () => {
    const result = planEdit(stateOf('abc'), [{ rangeOffset: 1, rangeLength: 0, text: 'x' }], 'abxc');
    expect(result).toMatchObject({ ok: false, error: 'Could not map the edit to original bytes' });
  });

  it('checks the size before the text', () => {
    const state = { raw: 'abc', rawBytes: maxEditedWindowBytes, windowOffset: 0, lineBreak: '\n' as const };
    const result = planEdit(state, [{ rangeOffset: 0, rangeLength: 0, text: 'x' }], 'not the text');
    expect(result).toMatchObject({ ok: false, error: 'Paste exceeds the 2 MiB editor window' });
  });
});

describe('windows with invalid bytes replaced one by one', () => {
  // The file: "ab", FF, "c", a literal U+FFFD (EF BF BD), FE FD, "é".
  const raw = 'ab\ufffdc\ufffd\ufffd\ufffdé';
  const invalid: InvalidBytes = { count: 3, literal: new Set([4]) };
  const fileBytes = [0, 1, 2, 3, 4, 7, 8, 9, 11];

  it('maps every index to the byte it stands for in the file, and back', () => {
    for (let index = 0; index <= raw.length; index++) {
      expect(rawToFileByte(raw, index, invalid)).toBe(fileBytes[index]);
      expect(fileByteToRaw(raw, fileBytes[index], invalid)).toBe(index);
    }
    expect(windowByteLength(raw, invalid)).toBe(11);
  });

  it('finds no index inside the literal replacement character or past the end', () => {
    expect(fileByteToRaw(raw, 5, invalid)).toBeUndefined();
    expect(fileByteToRaw(raw, 12, invalid)).toBeUndefined();
  });

  it('without invalid bytes it is the plain UTF-8 mapping', () => {
    expect(rawToFileByte('a\ufffdb', 2, null)).toBe(4);
    expect(fileByteToRaw('a\ufffdb', 4, null)).toBe(2);
  });
});

describe('windows of logs in single-byte encodings and UTF-16', () => {
  it.each([
    ['Latin-1: one byte a character', 1, 'café\n', [[0, 0], [3, 3], [4, 4], [5, 5]], 5],
    ['UTF-16: two bytes a unit, a surrogate pair four', 2, 'a😀b', [[0, 0], [1, 2], [3, 6], [4, 8]], 8],
  ] as const)('%s', (_name, unitBytes, raw, pairs, length) => {
    for (const [index, byte] of pairs) {
      expect(rawToFileByte(raw, index, null, unitBytes)).toBe(byte);
      expect(fileByteToRaw(raw, byte, null, unitBytes)).toBe(index);
    }
    expect(windowByteLength(raw, null, unitBytes)).toBe(length);
  });

  it('an odd byte of UTF-16 or a place past the end maps to no index', () => {
    expect(fileByteToRaw('ab', 1, null, 2)).toBeUndefined();
    expect(fileByteToRaw('ab', 6, null, 2)).toBeUndefined();
    expect(rawToFileByte('ab', 3, null, 1)).toBeUndefined();
  });

  it.each([
    ['utf-8', 0],
    ['latin1', 1],
    ['windows-1252', 1],
    ['utf-16le', 2],
    ['utf-16be', 2],
  ] as const)('%s has %i bytes a unit', (encoding, expected) => {
    expect(unitBytesOf(encoding)).toBe(expected);
  });
});
