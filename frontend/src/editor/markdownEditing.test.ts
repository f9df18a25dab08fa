import { describe, expect, it } from 'vitest';
import { enterInList, isListItem, outdentWidth, toggleEmphasis } from './markdownEditing';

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
    ['- a', true, 0],
    ['    - a', true, 2],
    [' 1. a', true, 1],
    ['\t- a', true, 1],
    ['text', false, 0],
  ])('%j: list item %s, Shift+Tab removes %i', (line, item, width) => {
    expect(isListItem(line)).toBe(item);
    expect(outdentWidth(line)).toBe(width);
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
