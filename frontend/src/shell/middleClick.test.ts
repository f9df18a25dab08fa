// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installMiddleClickGuard, middleClickMayPaste } from './middleClick';

afterEach(() => {
  document.body.innerHTML = '';
});

function page() {
  document.body.innerHTML = `
    <div class="tabs"><button class="tab" id="tab"><span id="tab-name">app.log</span></button></div>
    <div class="monaco-editor" id="editor"><textarea id="editor-input"></textarea><div id="line">text</div></div>
    <div class="log-find"><input id="find"></div>
    <div class="markdown-preview" id="preview"><p id="para">p</p></div>`;
  return (id: string) => document.getElementById(id) as HTMLElement;
}

describe('middleClickMayPaste', () => {
  it.each([
    ['a tab, with the editor focused', 'tab-name', 'editor-input', false],
    ['the preview, with the editor focused', 'para', 'editor-input', false],
    ['an editor, which pastes the primary selection itself', 'line', 'editor-input', false],
    ['the editor while the find field has the focus', 'line', 'find', false],
    ['the focused find field', 'find', 'find', true],
    ['the find field while the editor has the focus', 'find', 'editor-input', false],
  ])('%s', (_name, target, focused, expected) => {
    const byId = page();
    expect(middleClickMayPaste(byId(target), byId(focused))).toBe(expected);
  });
});

describe('installMiddleClickGuard', () => {
  it('cancels a middle release away from the focused editor and leaves other buttons and the click alone', () => {
    const byId = page();
    const remove = installMiddleClickGuard(window);
    byId('editor-input').focus();
    const release = (id: string, button: number) => {
      const event = new MouseEvent('mouseup', { bubbles: true, cancelable: true, button });
      byId(id).dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(release('tab', 1)).toBe(true);
    expect(release('tab', 0)).toBe(false);
    expect(release('line', 1)).toBe(true);
    byId('find').focus();
    expect(release('find', 1)).toBe(false);
    remove();
    expect(release('tab', 1)).toBe(false);
  });
});
