import { describe, expect, it } from 'vitest';
import { fontSizeDraft, stepFontSize, type FontSizeEvent } from './fontSizeField';

function run(start: number, events: FontSizeEvent[]) {
  let draft = fontSizeDraft(start);
  const commits: number[] = [];
  const texts: string[] = [];
  for (const event of events) {
    const step = stepFontSize(draft, event);
    draft = step.draft;
    texts.push(draft.text);
    if (step.commit !== undefined) commits.push(step.commit);
  }
  return { draft, commits, texts };
}

const type = (text: string): FontSizeEvent => ({ kind: 'type', text });
const commit: FontSizeEvent = { kind: 'commit' };

describe('font-size field', () => {
  it('keeps the digits as typed and clamps only on commit', () => {
    const r = run(14, [type(''), type('2'), type('20'), commit]);
    expect(r.texts).toEqual(['', '2', '20', '20']);
    expect(r.commits).toEqual([20]);
  });

  it.each([
    ['2', 10],
    ['40', 32],
    ['', 10],
    ['abc', 10],
  ])('commits %j as %d', (text, size) => {
    const r = run(14, [type(text), commit]);
    expect(r.commits).toEqual([size]);
    expect(r.draft.text).toBe(String(size));
  });

  it('does not report an unchanged size, but shows it clamped', () => {
    const r = run(10, [type('3'), commit]);
    expect(r.commits).toEqual([]);
    expect(r.draft.text).toBe('10');
  });

  it('takes a size that changes from outside', () => {
    const r = run(14, [type('1'), { kind: 'external', size: 22 }]);
    expect(r.draft).toEqual({ text: '22', size: 22 });
    // The same size again (the echo of a commit) leaves the draft alone.
    expect(run(14, [type('1'), { kind: 'external', size: 14 }]).draft.text).toBe('1');
  });
});
