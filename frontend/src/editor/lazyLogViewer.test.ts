// @vitest-environment jsdom
import { act, createElement, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import type { LogChunk, LogInfo } from '../bridge/records';
import { LogFirstScreen, gutterCharsFor } from '../logs/LogFirstScreen';

// The real viewer brings Monaco; this stand-in says when its first window is in.
const viewer = vi.hoisted(() => ({ evaluated: 0, firstWindow: undefined as (() => void) | undefined }));
vi.mock('./panes', () => {
  viewer.evaluated++;
  const LogViewer = (props: { onFirstWindow?: () => void }) => {
    viewer.firstWindow = props.onFirstWindow;
    return createElement('p', { className: 'log' });
  };
  return { MarkdownEditor: () => null, MarkdownPreview: () => null, LogViewer };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const lazy = await import('./lazyPanes');
const LogViewer = lazy.LogViewer as unknown as ComponentType<{ info: LogInfo; theme: string; fontSize: number; wordWrap: boolean }>;

const info: LogInfo = {
  handle: 4,
  path: '/l/app.log',
  name: 'app.log',
  size: 5000,
  modifiedNs: 1,
  revision: 1,
  dirty: false,
  binary: false,
  change: '',
  changeRevision: 0,
  encoding: 'utf-8',
};
const line = (offset: number, text: string) => ({ offset, next: offset + text.length + 1, text, truncated: false });
const rows = (host: HTMLElement) =>
  [...host.querySelectorAll('.log-first-screen__row')].map((row) => row.textContent);
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

describe('a log shown before the viewer code is in', () => {
  it('shows its first lines at once and leaves when the viewer has drawn its own', async () => {
    let answer!: (chunk: LogChunk) => void;
    const reads: unknown[][] = [];
    (window as unknown as Record<string, unknown>).ReadLog = (...args: unknown[]) => {
      reads.push(args);
      return new Promise<LogChunk>((resolve) => (answer = resolve));
    };
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() => root.render(createElement(LogViewer, { info, theme: 'dark', fontSize: 14, wordWrap: false })));
    await act(settle);
    expect(reads).toEqual([[4, 0, false]]);
    await act(async () => {
      answer({ lines: [line(0, 'first line'), line(11, 'second line')], next: 23, size: 5000, revision: 1 });
      await settle();
    });
    expect(rows(host)).toEqual(['1first line', '2second line']);

    await act(async () => {
      await lazy.loadPanes();
    });
    expect(viewer.evaluated).toBe(1);
    // The viewer is there but has not drawn its window: the lines stay over it.
    expect(host.querySelector('.log')).not.toBeNull();
    expect(rows(host)).toHaveLength(2);

    await act(async () => {
      viewer.firstWindow?.();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 10)));
    });
    expect(host.querySelector('.log-first-screen')).toBeNull();
    act(() => root.unmount());
  });
});

describe('LogFirstScreen', () => {
  it('draws the lines the host sent with the page without reading the log', () => {
    const reads: unknown[][] = [];
    (window as unknown as Record<string, unknown>).ReadLog = (...args: unknown[]) => {
      reads.push(args);
      return new Promise(() => undefined);
    };
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() =>
      root.render(
        createElement(LogFirstScreen, {
          handle: null,
          lines: ['<b>not markup</b>', ''],
          size: 0,
          theme: 'light',
          fontSize: 14,
          wordWrap: true,
        }),
      ),
    );
    expect(rows(host)).toEqual(['1<b>not markup</b>', '2']);
    expect(host.querySelector('b')).toBeNull();
    expect(host.querySelector('.log-first-screen--light.log-first-screen--wrap')).not.toBeNull();
    expect(reads).toEqual([]);
    act(() => root.unmount());
  });
});

describe('gutterCharsFor', () => {
  it.each([
    // No lines yet: the editor's least.
    [[], 1_000_000, 5],
    // 100-byte lines: a 2 MiB window holds about 21,000 of them.
    [Array(10).fill('x'.repeat(99)), 1 << 30, 6],
    // A small log: as many lines as it has.
    [Array(10).fill('x'.repeat(99)), 1000, 5],
    // Short lines fill a window with hundreds of thousands.
    [Array(10).fill('x'), 1 << 30, 8],
  ])('%#', (lines, size, want) => expect(gutterCharsFor(lines as string[], size)).toBe(want));
});
