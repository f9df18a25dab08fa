// @vitest-environment jsdom
import { act, createElement, createRef, useImperativeHandle, type Ref } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import type { MarkdownPreviewHandle } from '../preview/MarkdownPreview';
import type { HeadingEntry } from '../preview/markdownExtras';
import { OutlinePanel } from './OutlinePanel';
import { useOutline, type OutlineSource } from './useOutline';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const guide: HeadingEntry[] = [
  { level: 1, text: 'Install', line: 1 },
  { level: 2, text: 'On Linux', line: 5 },
  { level: 3, text: 'Packages', line: 9 },
  { level: 1, text: 'Usage', line: 14 },
  { level: 2, text: 'Linux tips', line: 20 },
];

let root: Root | undefined;
let host: HTMLElement | undefined;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

function mount(element: ReturnType<typeof createElement>): HTMLElement {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root?.render(element));
  return host;
}

/** Types into the focused filter as the browser would: the field's value changes, then an input event. */
function type(text: string): void {
  const input = document.activeElement as HTMLInputElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  act(() => {
    setValue?.call(input, input.value + text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function press(key: string): void {
  act(() => {
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
}

describe('the outline panel', () => {
  it.each([
    { name: 'Enter with nothing typed jumps to the cursor\'s heading', keys: [], current: 2, to: 'Packages' },
    { name: 'the first match is selected', keys: ['linux'], current: 0, to: 'On Linux' },
    { name: 'Down passes over the rows shown as context', keys: ['linux', 'ArrowDown'], current: 0, to: 'Linux tips' },
    { name: 'Up stops at the first', keys: ['ArrowUp', 'ArrowUp'], current: 1, to: 'Install' },
    { name: 'Page Down stops at the last', keys: ['PageDown'], current: 0, to: 'Linux tips' },
    { name: 'a filter of words in any order', keys: ['tips lin'], current: 0, to: 'Linux tips' },
  ])('$name', ({ keys, current, to }) => {
    const onJump = vi.fn();
    const view = mount(createElement(OutlinePanel, { headings: guide, current, onJump, onClose: () => undefined }));
    expect(document.activeElement).toBe(view.querySelector('.outline__filter'));
    for (const key of keys) {
      if (key.startsWith('Arrow') || key.startsWith('Page')) press(key);
      else type(key);
    }
    press('Enter');
    expect(onJump).toHaveBeenCalledTimes(1);
    expect((onJump.mock.calls[0][0] as HeadingEntry).text).toBe(to);
  });

  it('marks the cursor\'s heading and indents the tree', () => {
    const view = mount(createElement(OutlinePanel, { headings: guide, current: 3, onJump: () => undefined, onClose: () => undefined }));
    const rows = [...view.querySelectorAll<HTMLElement>('.outline__row')];
    expect(rows.map((r) => r.style.paddingLeft)).toEqual(['10px', '24px', '38px', '10px', '24px']);
    expect(view.querySelector('.outline__row--current')?.textContent).toContain('Usage');
  });

  it('closes on Escape and jumps on a click', () => {
    const onJump = vi.fn();
    const onClose = vi.fn();
    const view = mount(createElement(OutlinePanel, { headings: guide, current: -1, onJump, onClose }));
    act(() => view.querySelectorAll<HTMLElement>('.outline__row')[3].click());
    expect(onJump).toHaveBeenCalledWith(guide[3]);
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('says when nothing matches, and Enter then does nothing', () => {
    const onJump = vi.fn();
    const view = mount(createElement(OutlinePanel, { headings: guide, current: 0, onJump, onClose: () => undefined }));
    type('nowhere');
    expect(view.querySelectorAll('.outline__row')).toHaveLength(0);
    expect(view.textContent).toContain('No heading matches');
    press('Enter');
    expect(onJump).not.toHaveBeenCalled();
  });

  it('puts only the rows in view into the page', () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ level: 2, text: `Section ${i}`, line: i * 3 + 1 }));
    const view = mount(createElement(OutlinePanel, { headings: many, current: 4000, onJump: () => undefined, onClose: () => undefined }));
    const rows = view.querySelectorAll('.outline__row');
    expect(rows.length).toBeLessThan(60);
    // The cursor's heading is selected, so its rows are the ones in the page.
    expect(view.querySelector('.outline__row--selected')?.textContent).toContain('Section 4000');
  });
});

type Outline = ReturnType<typeof useOutline>;

function Harness(props: { source: OutlineSource; editor: MarkdownEditorHandle | null; preview: MarkdownPreviewHandle | null; ref: Ref<Outline> }) {
  const outline = useOutline(props.source, { editor: { current: props.editor }, preview: { current: props.preview } });
  useImperativeHandle(props.ref, () => outline);
  return null;
}

describe('useOutline', () => {
  const source = (previewShown: boolean, text = '# A\n\ntext\n\n## B\n'): OutlineSource => ({
    available: true,
    previewShown,
    text,
    activeId: 'doc-1',
    cursorLine: () => 4,
  });
  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

  it('without a preview, parses the document itself once opened (off the page\'s thread where it can)', async () => {
    const ref = createRef<Outline>();
    mount(createElement(Harness, { source: source(false), editor: null, preview: null, ref }));
    await settle();
    expect(ref.current?.headings).toEqual([]);
    act(() => ref.current?.show());
    await settle();
    expect(ref.current?.headings.map((h) => `${h.level}:${h.text}:${h.line}`)).toEqual(['1:A:1', '2:B:5']);
    // The cursor is on line 4, under "A".
    expect(ref.current?.current).toBe(0);
  });

  it('with a preview, takes the headings the preview hands on', async () => {
    const ref = createRef<Outline>();
    mount(createElement(Harness, { source: source(true), editor: null, preview: null, ref }));
    act(() => ref.current?.show());
    await settle();
    expect(ref.current?.headings).toEqual([]);
    act(() => ref.current?.onHeadings(guide));
    expect(ref.current?.headings).toBe(guide);
    expect(ref.current?.current).toBe(0);
  });

  it('jumps the editor and the preview to the heading\'s line and closes', () => {
    const goToLine = vi.fn(() => true);
    const scrollToLine = vi.fn();
    const editor = { goToLine, focus: () => true } as unknown as MarkdownEditorHandle;
    const preview = { scrollToLine } as unknown as MarkdownPreviewHandle;
    const ref = createRef<Outline>();
    mount(createElement(Harness, { source: source(true), editor, preview, ref }));
    act(() => ref.current?.show());
    expect(ref.current?.open).toBe(true);
    act(() => ref.current?.jump(guide[2]));
    expect(goToLine).toHaveBeenCalledWith(9);
    expect(scrollToLine).toHaveBeenCalledWith(9);
    expect(ref.current?.open).toBe(false);
  });

  it('does not open over a log', () => {
    const ref = createRef<Outline>();
    mount(createElement(Harness, { source: { ...source(true), available: false }, editor: null, preview: null, ref }));
    act(() => ref.current?.show());
    expect(ref.current?.open).toBe(false);
  });
});
