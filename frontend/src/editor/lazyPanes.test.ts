// @vitest-environment jsdom
import { createElement, createRef, forwardRef, useImperativeHandle, type ComponentType, type Ref } from 'react';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';

// The real panes bring Monaco; these stand-ins show what the shell receives.
const evaluated = vi.hoisted(() => ({ count: 0 }));
vi.mock('./panes', () => {
  evaluated.count++;
  const MarkdownEditor = forwardRef<{ name: string }, { value: string }>(function MarkdownEditor(props, ref) {
    useImperativeHandle(ref, () => ({ name: 'editor' }));
    return createElement('p', { className: 'editor' }, props.value);
  });
  const MarkdownPreview = (props: { source: string }) => createElement('p', { className: 'preview' }, props.source);
  const LogViewer = () => createElement('p', { className: 'log' });
  return { MarkdownEditor, MarkdownPreview, LogViewer };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const lazy = await import('./lazyPanes');
const { loadPanes } = lazy;
// Typed as the stand-ins, not as the real panes.
const MarkdownEditor = lazy.MarkdownEditor as unknown as ComponentType<{ value: string; ref: Ref<{ name: string }> }>;
const MarkdownPreview = lazy.MarkdownPreview as unknown as ComponentType<{ source: string }>;
const LogViewer = lazy.LogViewer as unknown as ComponentType;

describe('lazy panes', () => {
  it('paint the shell first, then the panes with their props and refs; later panes appear at once', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    const ref = createRef<{ name: string }>();
    act(() => {
      root.render(
        createElement('div', null, createElement('h1', null, 'shell'), createElement(MarkdownEditor, { value: 'text', ref }),
          createElement(MarkdownPreview, { source: 'source' })),
      );
    });
    // The first frame holds the shell alone; nothing of the panes has run.
    expect(host.textContent).toBe('shell');
    expect(evaluated.count).toBe(0);

    await act(async () => {
      await loadPanes();
    });
    expect(host.querySelector('.editor')?.textContent).toBe('text');
    expect(host.querySelector('.preview')?.textContent).toBe('source');
    expect(ref.current?.name).toBe('editor');
    expect(evaluated.count).toBe(1);

    // A pane first shown after loading (a log opened later) never renders empty.
    act(() => {
      root.render(createElement(LogViewer, {}));
    });
    expect(host.querySelector('.log')).not.toBeNull();
    act(() => root.unmount());
  });
});
