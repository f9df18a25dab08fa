// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from 'vitest';
import type * as Monaco from 'monaco-editor/editor/editor.api.js';
import { loadMonacoForTests } from './logTokenizerForTests';
import { DocumentModels } from './documentModels';
import { provideMonaco } from './loadedMonaco';
import { toggleTask, toggleTaskOfDocument } from './taskToggle';

let monaco: typeof Monaco;
beforeAll(async () => {
  monaco = await loadMonacoForTests();
  provideMonaco(monaco);
});

const text = ['# List', '', '- [ ] open', '  - [X] nested', '> 1. [x] quoted', '- plain', ''].join('\n');

describe('toggling a task in a model', () => {
  it.each<[string, number, boolean, string]>([
    ['ticks an open task', 3, false, '- [x] open'],
    ['opens a nested task ticked with a capital', 4, true, '  - [ ] nested'],
    ['opens a quoted ordered task', 5, true, '> 1. [ ] quoted'],
  ])('%s as one undoable edit', (_name, line, shownChecked, after) => {
    const model = monaco.editor.createModel(text, 'markdown');
    // Typing before the toggle: undo must take back the toggle alone.
    model.pushEditOperations(null, [{ range: new monaco.Range(1, 7, 1, 7), text: 's' }], () => null);
    const typed = model.getValue();
    expect(toggleTask(model, line, shownChecked)).toBe(true);
    expect(model.getLineContent(line)).toBe(after);
    expect(model.getValue().split('\n').filter((l, i) => l !== typed.split('\n')[i])).toEqual([after]);
    model.undo();
    expect(model.getValue()).toBe(typed);
    model.redo();
    expect(model.getLineContent(line)).toBe(after);
    model.dispose();
  });

  it.each<[string, number, boolean]>([
    ['a line without a task', 6, false],
    ['a heading', 1, false],
    ['a task already in the state the click asks for', 3, true],
    ['a line past the end', 99, false],
    ['line 0', 0, false],
    ['a line that is not a number', Number.NaN, false],
  ])('leaves the text alone on %s', (_name, line, shownChecked) => {
    const model = monaco.editor.createModel(text, 'markdown');
    expect(toggleTask(model, line, shownChecked)).toBe(false);
    expect(model.getValue()).toBe(text);
    expect(model.canUndo()).toBe(false);
    model.dispose();
  });
});

describe('toggling a task of a document no editor shows', () => {
  it('first takes in the text the document has now, then toggles in it', () => {
    const models = new DocumentModels();
    models.model('doc', '- [ ] old\n', 'markdown');
    // Reloaded from disk while only the preview was shown: the model still has the old text.
    const reloaded = 'new line\n- [ ] old\n';
    expect(toggleTaskOfDocument(models, 'doc', reloaded, 2, false)).toBe('new line\n- [x] old\n');
    const model = models.model('doc', '', 'markdown');
    model.undo();
    expect(model.getValue()).toBe(reloaded);
    expect(toggleTaskOfDocument(models, 'doc', reloaded, 1, false)).toBeUndefined();
    models.disposeAll();
  });
});
