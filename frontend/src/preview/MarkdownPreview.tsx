// Live preview of the active Markdown document.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { renderMarkdown } from './markdownRenderer';
import { blockAtOffset, blockForLine, previewReferenceOffset, sourceBlocks, type SourceBlock } from './scrollSync';
import { copyText } from './clipboard';
import { canSaveLink } from './links';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { MarkdownFile, ThemeName } from '../bridge/records';
import { findLanguageId, monaco, monacoThemeName } from '../editor/monacoSetup';
import { watchDiagrams } from '../diagrams/diagrams';

export interface MarkdownPreviewProps {
  source: string;
  documentPath: string;
  /** The editor's first visible line. */
  sourceLine: number;
  onSourceLine: (line: number) => void;
  onOpenDocument: (file: MarkdownFile) => void;
  onError: (message: string) => void;
  syncEnabled: boolean;
  theme: ThemeName;
  /** Per cent. */
  zoom: number;
}

// Colouring replaces a code element's children; its plain text is kept here for copying and recolouring.
const plainTexts = new WeakMap<Element, string>();

function plainTextOf(code: Element): string {
  let text = plainTexts.get(code);
  if (text === undefined) {
    text = code.textContent ?? '';
    plainTexts.set(code, text);
  }
  return text;
}

function linkOf(target: EventTarget | null): HTMLAnchorElement | null {
  const element = target instanceof Element ? target : null;
  const link = element?.closest('a');
  return link && link.hasAttribute('href') ? link : null;
}

export function MarkdownPreview(props: MarkdownPreviewProps) {
  const articleRef = useRef<HTMLElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const ownScroll = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  const html = useMemo(() => renderMarkdown(props.source), [props.source]);

  // The block list is read on every scroll; it changes only with the rendered HTML.
  const blocksCache = useRef<{ html: string; blocks: SourceBlock[] } | null>(null);
  const blocks = useCallback((): SourceBlock[] => {
    const content = contentRef.current;
    if (!content) return [];
    if (blocksCache.current?.html !== html) blocksCache.current = { html, blocks: sourceBlocks(content) };
    return blocksCache.current.blocks;
  }, [html]);

  // Code colouring: after each render and whenever the theme changes.
  useEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    let stale = false;
    monaco.editor.setTheme(monacoThemeName(props.theme));
    for (const code of content.querySelectorAll<HTMLElement>('.code-block code[data-language]')) {
      const text = plainTextOf(code);
      const languageId = findLanguageId(code.getAttribute('data-language') ?? '');
      if (!languageId) continue;
      monaco.editor.colorize(text, languageId, { tabSize: 4 }).then(
        (coloured) => {
          if (!stale && code.isConnected) code.innerHTML = coloured;
        },
        (error: unknown) => {
          if (!stale) latest.current.onError(`Could not highlight ${languageId}: ${errorMessage(error)}`);
        },
      );
    }
    return () => {
      stale = true;
    };
  }, [html, props.theme]);

  // Local images come from the host as data URLs.
  useEffect(() => {
    const content = contentRef.current;
    const documentPath = props.documentPath;
    if (!content || documentPath === '') return;
    let stale = false;
    for (const image of content.querySelectorAll<HTMLImageElement>('img[data-resource-src]')) {
      const source = image.getAttribute('data-resource-src') ?? '';
      if (source === '') continue;
      hostBridge.resolveResource(documentPath, source).then(
        (url) => {
          if (!stale && image.isConnected) image.src = url;
        },
        () => {
          if (!stale && image.isConnected) image.alt = image.alt + ' (image unavailable)';
        },
      );
    }
    return () => {
      stale = true;
    };
  }, [html, props.documentPath]);

  // Diagrams: redrawn for a new render, theme or zoom.
  useEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    return watchDiagrams(content, props.theme);
  }, [html, props.theme, props.zoom]);

  // Editor to preview.
  useLayoutEffect(() => {
    const content = contentRef.current;
    if (!content || !props.syncEnabled || props.sourceLine < 1) return;
    const block = blockForLine(blocks(), props.sourceLine);
    if (!block) return;
    ownScroll.current = true;
    block.element.scrollIntoView({ block: 'start' });
    const frame = requestAnimationFrame(() => {
      ownScroll.current = false;
    });
    return () => cancelAnimationFrame(frame);
  }, [html, blocks, props.sourceLine, props.syncEnabled]);

  // Preview to editor.
  const onScroll = useCallback(() => {
    const article = articleRef.current;
    const content = contentRef.current;
    if (!article || !content || ownScroll.current || !latest.current.syncEnabled) return;
    const reference = article.getBoundingClientRect().top + previewReferenceOffset;
    const block = blockAtOffset(blocks(), (b) => b.element.getBoundingClientRect().top, reference);
    latest.current.onSourceLine(block?.line ?? 1);
  }, [blocks]);

  const onClick = useCallback((event: React.MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    const copyButton = target?.closest<HTMLButtonElement>('button[data-copy-code]');
    if (copyButton) {
      event.preventDefault();
      const code = copyButton.closest('.code-block')?.querySelector('code');
      const text = code ? (plainTexts.get(code) ?? code.textContent ?? '') : '';
      copyText(text).then(
        () => {
          copyButton.classList.add('code-copy--copied');
          copyButton.setAttribute('aria-label', 'Copied');
          copyButton.title = 'Copied';
          window.setTimeout(() => {
            if (!copyButton.isConnected) return;
            copyButton.classList.remove('code-copy--copied');
            copyButton.setAttribute('aria-label', 'Copy code');
            copyButton.title = 'Copy code';
          }, 1500);
        },
        () => {
          copyButton.setAttribute('aria-label', 'Copy failed');
          copyButton.title = 'Copy failed';
        },
      );
      return;
    }
    const link = linkOf(target);
    if (!link) return;
    event.preventDefault();
    const { documentPath, onOpenDocument, onError } = latest.current;
    hostBridge.openLink(documentPath, link.getAttribute('href') ?? '').then(
      (file) => {
        if (file) onOpenDocument(file);
      },
      (error: unknown) => onError(errorMessage(error)),
    );
  }, []);

  const onContextMenu = useCallback((event: React.MouseEvent) => {
    event.preventDefault();
    const content = contentRef.current;
    if (!content) return;
    const selection = document.getSelection();
    const range = selection && !selection.isCollapsed && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    const hasSelection = range !== null && content.contains(range.commonAncestorContainer);
    const link = linkOf(event.target);
    const href = link?.getAttribute('href') ?? '';
    const { documentPath, onError } = latest.current;
    const selectedText = hasSelection ? (selection?.toString() ?? '') : '';
    hostBridge
      .showContextMenu({
        editable: false,
        hasSelection,
        canSelectAll: (content.textContent ?? '') !== '',
        link: link !== null,
        canSaveLink: link !== null && canSaveLink(href, documentPath),
      })
      .then(async (command) => {
        if (command === 'copy' && hasSelection) {
          await copyText(selectedText);
        } else if (command === 'selectAll') {
          const all = document.createRange();
          all.selectNodeContents(content);
          const current = document.getSelection();
          current?.removeAllRanges();
          current?.addRange(all);
        } else if (command === 'copyLink' && link) {
          await copyText(href);
        } else if (command === 'saveLink' && link) {
          await hostBridge.saveLinkAs(documentPath, href);
        }
      })
      .catch((error: unknown) => onError(errorMessage(error)));
  }, []);

  return (
    <article
      ref={articleRef}
      className={`markdown-preview markdown-preview--${props.theme}`}
      tabIndex={0}
      onScroll={onScroll}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      <div
        ref={contentRef}
        className="markdown-preview__content"
        style={{ zoom: props.zoom / 100 }}
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </article>
  );
}
