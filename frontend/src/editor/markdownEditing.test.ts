import { describe, expect, it } from 'vitest';
import { enterInList, isListItem, listIndentAfter, toggleEmphasis } from './markdownEditing';

describe('Enter in a list', () => {
  it.each<[string, string, number, ReturnType<typeof enterInList>]>([
    ['bullet continues', '- milk', 6, { kind: 'continue', insert: '\n- ' }],
    ['star and plus keep their marker', '  * eggs', 8, { kind: 'continue', insert: '\n  * ' }],
    ['numbers count on', '9. nine', 7, { kind: 'continue', insert: '\n10. ' }],
    ['parenthesis numbers too', '3) three', 8, { kind: 'continue', insert: '\n4) ' }],
    ['a task continues unchecked', '- [x] done', 10, { kind: 'continue', insert: '\n- [ ] ' }],
    ['the gap after the marker is kept', '-   wide', 8, { kind: 'continue', insert: '\n-   ' }],
    ['an empty item ends the list', '- ', 2, { kind: 'end' }],
    ['an empty task ends the list', '  - [ ] ', 8, { kind: 'end' }],
    ['inside the marker Enter is plain', '- milk', 1, null],
    ['a paragraph is not a list', 'plain text', 5, null],
    ['a rule is not a list', '---', 3, null],
    ['a word starting with a dash is not a list', '-milk', 5, null],
  ])('%s', (_name, line, column, expected) => {
    expect(enterInList(line, column)).toEqual(expected);
  });

  it('splits an item in the middle: the rest goes to the new item', () => {
    expect(enterInList('- milk and bread', 7)).toEqual({ kind: 'continue', insert: '\n- ' });
  });
});

describe('Tab on list items', () => {
  it.each([
    ['- a', true],
    ['    - a', true],
    [' 1. a', true],
    ['\t- a', true],
    ['text', false],
  ])('%j: list item %s', (line, item) => {
    expect(isListItem(line)).toBe(item);
  });

  it.each<[string, string[], number, number]>([
    ['under the text of a bullet above', ['- a', '- b'], 1, 2],
    ['under the text of a number above', ['1. a', '2. b'], 1, 3],
    ['a wide gap counts', ['-   a', '-   b'], 1, 4],
    ['a sibling at the same depth lines up under its text', ['- a', '  - b', '  - c'], 2, 4],
    ['one level only, whatever the depth above', ['- a', '  - b', '    - c', '- d'], 3, 2],
    ['continuation text of an item does not end the list', ['- a', '  more of a', '- b'], 2, 2],
    ['the first item goes two deeper', ['- a'], 0, 2],
    ['a paragraph ends the list above', ['- a', 'text', '- b'], 2, 2],
  ])('Tab: %s', (_name, lines, at, want) => {
    expect(listIndentAfter((i) => lines[i], at, true)).toBe(want);
  });

  it.each<[string, string[], number, number]>([
    ['back to the parent', ['- a', '  - b'], 1, 0],
    ['back to the nearest shallower item', ['- a', '  - b', '    - c'], 2, 2],
    ['a numbered parent', ['1. a', '   - b'], 1, 0],
    ['no parent: two less, never below zero', ['   - a'], 0, 1],
    ['already at the left', ['- a'], 0, 0],
  ])('Shift+Tab: %s', (_name, lines, at, want) => {
    expect(listIndentAfter((i) => lines[i], at, false)).toBe(want);
  });
});

describe('Ctrl+B and Ctrl+I', () => {
  it.each([
    ['bold wraps', 'word', '**', '**word**'],
    ['bold unwraps', '**word**', '**', 'word'],
    ['italic wraps', 'word', '*', '*word*'],
    ['italic unwraps', '*word*', '*', 'word'],
    ['italic around bold text wraps it', '**word**', '*', '***word***'],
    ['italic unwraps bold italic', '***word***', '*', '**word**'],
  ])('%s', (_name, selected, marker, text) => {
    expect(toggleEmphasis(selected, marker).text).toBe(text);
  });

  it('with nothing selected puts the cursor between the markers', () => {
    expect(toggleEmphasis('', '**')).toEqual({ text: '****', cursor: 2 });
  });
});
