// Draws the preview's diagram placeholders with Mermaid. Mermaid is set up
// globally for every drawing (theme) and draws into one off-screen host, so
// all drawings of the page run one after another on a single queue.
import type { ThemeName } from '../bridge/records';
import { fixGitGraphKeyword } from './gitGraphKeyword';
import { LruCache } from './lruCache';
import { importMermaid } from './mermaidModule';

export interface DiagramResult {
  svg: string;
  bindFunctions?: (element: Element) => void;
}

type MermaidApi = typeof import('mermaid').default;

let mermaidPromise: Promise<MermaidApi> | undefined;

// Mermaid is large and most documents have no diagram: it is evaluated on first use.
function loadMermaid(): Promise<MermaidApi> {
  mermaidPromise ??= importMermaid().then((m) => m.default);
  return mermaidPromise;
}

let queue: Promise<unknown> = Promise.resolve();
let drawingCounter = 0;

export function renderDiagram(text: string, theme: ThemeName, width: number): Promise<DiagramResult> {
  const run = async (): Promise<DiagramResult> => {
    const mermaid = await loadMermaid();
    mermaid.initialize({
      securityLevel: 'strict',
      startOnLoad: false,
      suppressErrorRendering: true,
      theme: theme === 'dark' ? 'dark' : 'default',
    });
    const host = document.createElement('div');
    host.setAttribute('data-tavlo-mermaid-render-host', '');
    host.style.position = 'absolute';
    host.style.left = '-10000px';
    host.style.top = '0';
    host.style.visibility = 'hidden';
    host.style.width = `${width}px`;
    document.body.appendChild(host);
    drawingCounter += 1;
    try {
      const { svg, bindFunctions } = await mermaid.render(`tavlo-mermaid-${drawingCounter}`, text, host);
      return { svg, bindFunctions };
    } finally {
      host.remove();
    }
  };
  const result = queue.then(run, run);
  queue = result.catch(() => undefined);
  return result;
}

export const diagramCacheCapacity = 50;
const cache = new LruCache<string, Promise<DiagramResult>>(diagramCacheCapacity);

function cachedDiagram(key: string, text: string, theme: ThemeName, width: number): Promise<DiagramResult> {
  const hit = cache.get(key);
  if (hit) return hit;
  const drawing = renderDiagram(text, theme, width);
  cache.set(key, drawing);
  // Failures are not kept, so that the next refresh tries again.
  drawing.catch(() => cache.deleteIf(key, drawing));
  return drawing;
}

// The drawing each placeholder shows, by key: a refresh leaves a placeholder
// alone when it would put the same drawing in again.
const shown = new WeakMap<Element, string>();

function placeholdersOf(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('.mermaid-diagram')];
}

function showError(placeholder: HTMLElement, text: string, error: unknown): void {
  const message = document.createElement('p');
  message.className = 'mermaid-diagram__error';
  const reason = error instanceof Error ? error.message : String(error);
  message.textContent = 'Could not render Mermaid diagram: ' + reason;
  const source = document.createElement('pre');
  source.className = 'mermaid-diagram__source';
  source.textContent = text;
  placeholder.replaceChildren(message, source);
  placeholder.classList.add('mermaid-diagram--error');
}

export function refreshDiagrams(root: Element, theme: ThemeName, cancelled: () => boolean): void {
  const seen = new Map<string, number>();
  for (const placeholder of placeholdersOf(root)) {
    const text = placeholder.getAttribute('data-mermaid-source') ?? '';
    const occurrence = seen.get(text) ?? 0;
    seen.set(text, occurrence + 1);
    const width = placeholder.offsetWidth;
    // Not laid out (for example in a hidden pane): drawn once it has a width.
    if (width <= 0) continue;
    const key = JSON.stringify([text, theme, width, occurrence]);
    if (shown.get(placeholder) === key) continue;
    const stillWanted = () =>
      !cancelled() && placeholder.isConnected && placeholder.getAttribute('data-mermaid-source') === text;
    cachedDiagram(key, fixGitGraphKeyword(text), theme, width).then(
      (result) => {
        if (!stillWanted()) return;
        placeholder.classList.remove('mermaid-diagram--error');
        placeholder.innerHTML = result.svg;
        result.bindFunctions?.(placeholder);
        shown.set(placeholder, key);
      },
      (error: unknown) => {
        if (!stillWanted()) return;
        showError(placeholder, text, error);
        shown.delete(placeholder);
      },
    );
  }
}

/**
 * Draws the diagrams below `root` and keeps them drawn: placeholders added
 * later (the preview rebuilds only changed blocks) are drawn as they come,
 * and all are redrawn when their width changes. Returns the stop function.
 */
export function watchDiagrams(root: HTMLElement, theme: ThemeName): () => void {
  let placeholders = placeholdersOf(root);
  let widths = placeholders.map((p) => p.offsetWidth);
  let generation = 0;
  let stopped = false;

  const refresh = () => {
    const mine = ++generation;
    refreshDiagrams(root, theme, () => stopped || mine !== generation);
  };
  const check = () => {
    if (stopped) return;
    const now = placeholders.map((p) => p.offsetWidth);
    if (now.some((w, i) => w !== widths[i])) {
      widths = now;
      refresh();
    }
  };

  let resizeObserver: ResizeObserver | undefined;
  if (typeof ResizeObserver !== 'undefined') {
    resizeObserver = new ResizeObserver(check);
    resizeObserver.observe(root);
    placeholders.forEach((p) => resizeObserver!.observe(p));
  }
  const holdsPlaceholder = (node: Node) =>
    node instanceof Element && (node.classList.contains('mermaid-diagram') || node.querySelector('.mermaid-diagram') !== null);
  const blocksChanged = (records: MutationRecord[]) => {
    if (stopped) return;
    const touched = records.some(
      (r) => [...r.addedNodes].some(holdsPlaceholder) || [...r.removedNodes].some(holdsPlaceholder),
    );
    if (!touched) return;
    resizeObserver?.disconnect();
    resizeObserver?.observe(root);
    placeholders = placeholdersOf(root);
    placeholders.forEach((p) => resizeObserver?.observe(p));
    widths = placeholders.map((p) => p.offsetWidth);
    refresh();
  };
  let mutationObserver: MutationObserver | undefined;
  let blockObserver: MutationObserver | undefined;
  const watched = root.parentElement?.parentElement ?? root.parentElement;
  if (typeof MutationObserver !== 'undefined') {
    // Splitter drags and view switches change classes or styles higher up.
    if (watched) {
      mutationObserver = new MutationObserver(check);
      mutationObserver.observe(watched, { attributes: true, attributeFilter: ['class', 'style'], subtree: true });
    }
    // Blocks are the root's children; a placeholder comes and goes with its block.
    blockObserver = new MutationObserver(blocksChanged);
    blockObserver.observe(root, { childList: true });
  }
  window.addEventListener('resize', check);
  refresh();

  return () => {
    stopped = true;
    generation++;
    resizeObserver?.disconnect();
    mutationObserver?.disconnect();
    blockObserver?.disconnect();
    window.removeEventListener('resize', check);
    placeholders = [];
  };
}
