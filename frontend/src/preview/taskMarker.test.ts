import { describe, expect, it } from 'vitest';
import { taskMarkerOn, toggledTask } from './taskMarker';

describe('the task marker on a line', () => {
  // [case, line, the line toggled, or undefined when it holds no task]
  it.each<[string, string, string | undefined]>([
    ['dash bullet', '- [ ] buy milk', '- [x] buy milk'],
    ['star bullet, ticked', '* [x] done', '* [ ] done'],
    ['plus bullet, upper-case tick', '+ [X] done', '+ [ ] done'],
    ['ordered with a dot', '12. [ ] twelfth', '12. [x] twelfth'],
    ['ordered with a parenthesis', '3) [x] third', '3) [ ] third'],
    ['nested by spaces', '    - [ ] deep', '    - [x] deep'],
    ['nested by a tab', '\t- [x] deep', '\t- [ ] deep'],
    ['a list item opening a list item', '- 1. [ ] inner', '- 1. [x] inner'],
    ['quoted', '> - [ ] quoted', '> - [x] quoted'],
    ['quoted twice without blanks', '>>1. [x] deep quote', '>>1. [ ] deep quote'],
    ['quoted twice with blanks', '> > + [ ] deep quote', '> > + [x] deep quote'],
    ['a quote inside an item', '- > [ ] in a quote', '- > [x] in a quote'],
    ['a later paragraph of an item', '  [ ] second paragraph', '  [x] second paragraph'],
    ['wide gaps', '-   [ ]\tgap', '-   [x]\tgap'],
    ['text on the next line', '- [ ]', '- [x]'],
    ['brackets later on the line stay', '- [ ] see [x] here', '- [x] see [x] here'],
    ['an odd letter', '- [y] no', undefined],
    ['no blank after the marker', '- [x]done', undefined],
    ['two blanks inside', '- [  ] no', undefined],
    ['no blank after the bullet', '-[ ] no', undefined],
    ['an escaped bracket', '- \\[ ] no', undefined],
    ['a plain item', '- plain', undefined],
    ['a heading', '# [ ] heading', undefined],
    ['a table row', '| [ ] cell |', undefined],
    ['brackets after text', 'text [ ] later', undefined],
    ['an empty line', '', undefined],
  ])('%s', (_name, line, toggled) => {
    expect(toggledTask(line)).toBe(toggled);
    if (toggled !== undefined) expect(toggledTask(toggled)).toBe(line.replace('[X]', '[x]'));
  });

  it('reports the column and state of the bracket character', () => {
    expect(taskMarkerOn('> 10. [X] x')).toEqual({ column: 7, checked: true });
    expect(taskMarkerOn('- [ ] x')).toEqual({ column: 3, checked: false });
  });
});
