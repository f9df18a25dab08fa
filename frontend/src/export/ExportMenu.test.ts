// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExportMenu, type ExportMenuProps } from './ExportMenu';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLElement | undefined;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  delete (window as unknown as Record<string, unknown>).ChooseExportFile;
});

function mount(props: ExportMenuProps): HTMLElement {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root?.render(createElement(ExportMenu, props)));
  return host;
}

const doc = { id: 'document-1', path: '/notes/plan.md', name: 'plan.md', content: '# Plan\n' };

describe('ExportMenu', () => {
  it('is not there for a log', () => {
    expect(mount({ available: false, current: () => null, setStatus: () => undefined }).innerHTML).toBe('');
  });

  it('opens from the keyboard and exports the document that is current when an entry is chosen', async () => {
    const choose = vi.fn(() => Promise.resolve(null));
    (window as unknown as Record<string, unknown>).ChooseExportFile = choose;
    let current = { ...doc, content: 'typed before the menu opened' };
    const view = mount({ available: true, current: () => current, setStatus: () => undefined });
    const button = view.querySelector<HTMLButtonElement>('.export-menu__button')!;
    act(() => button.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })));
    const items = [...view.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
    expect(items.map((item) => item.textContent)).toEqual(['Export as HTML…', 'Export as PDF…']);
    expect(document.activeElement).toBe(items[0]);
    current = { ...doc, path: '/notes/renamed.md' };
    await act(async () => items[1].click());
    expect(choose).toHaveBeenCalledWith('pdf', '/notes/renamed.md');
    // The menu closed; the button is back for the next export.
    expect(view.querySelector('[role="menu"]')).toBeNull();
    expect(button.disabled).toBe(false);
  });
});
