// Live preview of the active Markdown document.
// Parsing runs in a worker; the content element holds one set of nodes per
// top-level block and only changed blocks are rebuilt (see blockView.ts).
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref } from 'react';
import { flushSync } from 'react-dom';
import {
  blockAtOffset,
  blockForLine,
  previewReferenceOffset,
  successorBlock,
  topLevelIndices,
  type SourceBlock,
} from './scrollSync';
import { copyText } from './clipboard';
import { canSaveLink, inPageTargets } from './links';
import { BlockView, wholeAgainst, type SteppedApply } from './blockView';
import type { BlockUpdate } from './renderSession';
import { codeElementsIn, colourCode, plainTextOf, setPreviewTheme } from './codeColouring';
import { clearBrokenImage, ImageResources, showBrokenImage } from './imageResources';
import { LazyColouring } from './lazyColouring';
import { openRenderChannel, type RenderChannel } from './renderClient';
import { imagePlaceholder } from './markdownRenderer';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { MarkdownFile, ThemeName } from '../bridge/records';
import { watchDiagrams } from '../diagrams/diagrams';
import { PreviewFindBar } from './PreviewFindBar';
import { PreviewFindModel } from './previewFindModel';
import type { HeadingEntry } from './markdownExtras';
import './math.scss';

export interface MarkdownPreviewProps {
  source: string;
  documentPath: string;
  /** The editor's first visible line. */
  sourceLine: number;
  onSourceLine: (line: number) => void;
  /**
   * A task box on 1-based source `line` was clicked; `shownChecked` is what it
   * showed. The box itself does not change: the edited text re-renders it.
   */
  onToggleTask: (line: number, shownChecked: boolean) => void;
  onOpenDocument: (file: MarkdownFile) => void;
  onError: (message: string) => void;
  syncEnabled: boolean;
  theme: ThemeName;
  /** Per cent. */
  zoom: number;
  /** The document's headings, each time the parse finds them changed. */
  onHeadings?: (headings: readonly HeadingEntry[]) => void;
  ref?: Ref<MarkdownPreviewHandle>;
}

export interface MarkdownPreviewHandle {
  /** Opens the find bar and puts the keys in its field; false while the preview cannot take them yet. */
  showFind(): boolean;
  /** The next match, or the previous one; with no find text, opens the bar. */
  findNext(backward: boolean): void;
  /** Scrolls the heading on 1-based source `line` (or the block holding the line) to the top. */
  scrollToLine(line: number): void;
}

// Updates that bring more than this go in slices of about `sliceMs` of work each.
const largeBlocks = 400;
const largeChars = 256 * 1024;
const sliceMs = 20;

function largeUpdate(update: BlockUpdate): boolean {
  if (update.insert.length > largeBlocks) return true;
  let chars = 0;
  for (const key of update.insert) if ((chars += key.length) > largeChars) return true;
  return false;
}

function linkOf(target: EventTarget | null): HTMLAnchorElement | null {
  const element = target instanceof Element ? target : null;
  const link = element?.closest('a');
  return link && link.hasAttribute('href') ? link : null;
}

type Anchor =
  // The editor's line: its block is kept at the top.
  | { kind: 'line'; line: number }
  // Where the user scrolled the preview: this element stays where it was.
  | { kind: 'element'; element: HTMLElement; line: number; offset: number };

export function MarkdownPreview(props: MarkdownPreviewProps) {
  const articleRef = useRef<HTMLElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const ownScroll = useRef(false);
  const latest = useRef(props);
  latest.current = props;
  const viewRef = useRef<BlockView | null>(null);
  const channelRef = useRef<RenderChannel | null>(null);
  const images = useRef(new ImageResources());
  const anchor = useRef<Anchor | null>(null);
  // Bumped when the theme or the document path changes: results asked for before are not wanted.
  const themeGeneration = useRef(0);
  const colouring = useRef<LazyColouring | null>(null);
  const pathGeneration = useRef(0);
  const topLevel = useRef<{ blocks: SourceBlock[]; indices: number[] } | null>(null);
  // A focused task box that was toggled: its block is rebuilt, and the keys stay with its successor.
  const toggledBox = useRef<{ box: HTMLInputElement; line: number } | null>(null);

  const blocks = useCallback((): SourceBlock[] => viewRef.current?.sourceElements() ?? [], []);

  const [, setFindShown] = useState(0);
  const [findFocus, setFindFocus] = useState(0);
  const findRef = useRef<PreviewFindModel | null>(null);
  findRef.current ??= new PreviewFindModel(
    () => {
      const [content, scroller] = [contentRef.current, articleRef.current];
      if (!content || !scroller) return null;
      return { content, scroller, bar: scroller.parentElement?.querySelector<HTMLElement>(':scope > .preview-find') ?? null };
    },
    () => setFindShown((n) => n + 1),
  );
  const find = findRef.current;
  useEffect(() => () => find.dispose(), [find]);
  // As in a browser, the match the bar stopped at stays selected: Ctrl+C copies it.
  const onFindClosed = useCallback((match: Range | null) => {
    articleRef.current?.focus({ preventScroll: true });
    if (!match || !match.startContainer.isConnected) return;
    const selection = document.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(match);
  }, []);
  useImperativeHandle(
    props.ref,
    () => ({
      showFind: () => {
        if (!contentRef.current) return false;
        flushSync(() => {
          find.show();
          setFindFocus((n) => n + 1);
        });
        return true;
      },
      findNext: (backward) => {
        if (!find.open && find.text === '') {
          flushSync(() => {
            find.show();
            setFindFocus((n) => n + 1);
          });
          return;
        }
        find.step(backward);
      },
      scrollToLine: (line) => {
        const article = articleRef.current;
        const block = blockForLine(blocks(), line);
        if (!article || !block) return;
        // Held there while images and diagrams above it load.
        anchor.current = { kind: 'element', element: block.element, line: block.line, offset: 0 };
        // Not handed to the editor: whoever asked has put the editor at the line already.
        ownScroll.current = true;
        requestAnimationFrame(() => {
          ownScroll.current = false;
        });
        block.element.scrollIntoView({ block: 'start' });
      },
    }),
    [find, blocks],
  );

  const markOwnScroll = useCallback(() => {
    ownScroll.current = true;
    requestAnimationFrame(() => {
      ownScroll.current = false;
    });
  }, []);

  /** Puts the anchor back in place after the content or its layout changed. */
  const holdAnchor = useCallback(() => {
    const article = articleRef.current;
    const current = anchor.current;
    if (!article || !current) return;
    if (current.kind === 'line' && !latest.current.syncEnabled) return;
    let element: HTMLElement | undefined;
    if (current.kind === 'element' && current.element.isConnected) element = current.element;
    // A rebuilt block: its successor for the same line takes its place.
    else if (current.kind === 'element') element = successorBlock(blocks(), current.line, current.element.tagName)?.element;
    else element = blockForLine(blocks(), current.line)?.element;
    if (!element) return;
    const offset = current.kind === 'element' ? current.offset : 0;
    const moved = element.getBoundingClientRect().top - article.getBoundingClientRect().top - offset;
    if (Math.abs(moved) < 1) return;
    const before = article.scrollTop;
    markOwnScroll();
    article.scrollTop = before + moved;
  }, [blocks, markOwnScroll]);

  const refocusToggledBox = useCallback(() => {
    const toggled = toggledBox.current;
    if (!toggled || toggled.box.isConnected) return;
    toggledBox.current = null;
    // The keys went elsewhere meanwhile: they stay there.
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    contentRef.current
      ?.querySelector<HTMLInputElement>(`input.task-box[data-source-line="${toggled.line}"]`)
      ?.focus({ preventScroll: true });
  }, []);

  const afterAdded = useCallback((nodes: readonly ChildNode[]) => {
    const pathNow = pathGeneration.current;
    for (const node of nodes) {
      if (node.nodeType !== 1) continue;
      const element = node as Element;
      for (const image of ImageResources.imagesIn(element)) {
        images.current.resolve(image, () => pathGeneration.current === pathNow);
      }
      for (const code of codeElementsIn(element)) colouring.current?.add(code);
    }
  }, []);

  // The content element belongs to the block view, not to React; the render channel feeds it.
  useLayoutEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    content.replaceChildren();
    const colour = (code: HTMLElement) => {
      const now = themeGeneration.current;
      colourCode(code, latest.current.theme, () => themeGeneration.current === now, (m) => latest.current.onError(m));
    };
    colouring.current = new LazyColouring(articleRef.current ?? content, colour);
    const view = new BlockView(content, afterAdded);
    viewRef.current = view;
    let pacing: ReturnType<typeof setTimeout> | undefined;
    // The list a stepped update is heading for while its slices go in.
    let target: readonly string[] | undefined;
    const failed = (error: unknown) => {
      target = undefined;
      // An update that does not fit what is shown: start again from the whole list.
      latest.current.onError(`Could not update the preview: ${errorMessage(error)}`);
      view.clear();
      channel.resend();
    };
    const channel = openRenderChannel((received) => {
      if (received.headings) latest.current.onHeadings?.(received.headings);
      clearTimeout(pacing);
      pacing = undefined;
      let update = received;
      if (target !== undefined) {
        // Half of a long update is in: the answer, made against its target, goes in the same way.
        try {
          update = wholeAgainst(target, received);
        } catch (error) {
          failed(error);
          return;
        }
      } else if (!largeUpdate(update)) {
        try {
          view.apply(update);
        } catch (error) {
          failed(error);
          return;
        }
        channel.applied(update.id);
        colouring.current?.sweep();
        topLevel.current = null;
        holdAnchor();
        refocusToggledBox();
        return;
      }
      // A long document goes in a slice at a time with the page painting in
      // between. Texts asked for meanwhile are answered against the list it
      // is heading for (see above).
      let stepped: SteppedApply;
      try {
        stepped = view.applyInSteps(update);
      } catch (error) {
        failed(error);
        return;
      }
      target = stepped.keys;
      channel.applied(update.id);
      const slice = () => {
        pacing = undefined;
        let done: boolean;
        try {
          done = stepped.step(performance.now() + sliceMs);
        } catch (error) {
          failed(error);
          return;
        }
        topLevel.current = null;
        // Finding the editor's line walks every block: with tens of thousands
        // that is done once, at the end, not after every slice.
        if (done || anchor.current?.kind === 'element') holdAnchor();
        if (done) {
          target = undefined;
          colouring.current?.sweep();
          refocusToggledBox();
        } else {
          pacing = setTimeout(slice, 0);
        }
      };
      slice();
    });
    channelRef.current = channel;
    // A remounted view (strict mode runs effects twice) starts from the current text.
    channel.render(latest.current.source);
    // Images and diagrams that finish loading change the layout under the reader.
    let resizeObserver: ResizeObserver | undefined;
    if (typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver(() => holdAnchor());
      resizeObserver.observe(content);
    }
    // Load events do not bubble; the content element sees them in the capture phase.
    const imageFailed = (event: Event) => {
      const image = event.target;
      if (image instanceof HTMLImageElement && !image.hasAttribute('data-blocked-src')) showBrokenImage(image);
    };
    // The placeholder a local image starts with loads too, possibly after the host refused the file.
    const imageLoaded = (event: Event) => {
      const image = event.target;
      if (image instanceof HTMLImageElement && image.getAttribute('src') !== imagePlaceholder) clearBrokenImage(image);
    };
    content.addEventListener('error', imageFailed, true);
    content.addEventListener('load', imageLoaded, true);
    return () => {
      content.removeEventListener('error', imageFailed, true);
      content.removeEventListener('load', imageLoaded, true);
      resizeObserver?.disconnect();
      clearTimeout(pacing);
      colouring.current?.dispose();
      colouring.current = null;
      channel.dispose();
      channelRef.current = null;
      viewRef.current = null;
    };
  }, [afterAdded, holdAnchor, refocusToggledBox]);

  useEffect(() => {
    channelRef.current?.render(props.source);
  }, [props.source]);

  // Code colouring for a new theme.
  useEffect(() => {
    const content = contentRef.current;
    themeGeneration.current++;
    setPreviewTheme(props.theme);
    if (!content) return;
    for (const code of codeElementsIn(content)) colouring.current?.add(code);
  }, [props.theme]);

  // Local images of another document path.
  useEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    pathGeneration.current++;
    images.current.setDocumentPath(props.documentPath);
    const now = pathGeneration.current;
    for (const image of ImageResources.imagesIn(content)) {
      images.current.resolve(image, () => pathGeneration.current === now);
    }
  }, [props.documentPath]);

  // Diagrams: the watcher draws placeholders as blocks bring them; a theme or zoom change starts afresh.
  useEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    return watchDiagrams(content, props.theme);
  }, [props.theme, props.zoom]);

  // Editor to preview.
  useLayoutEffect(() => {
    if (!props.syncEnabled || props.sourceLine < 1) return;
    anchor.current = { kind: 'line', line: props.sourceLine };
    const block = blockForLine(blocks(), props.sourceLine);
    if (!block) return;
    markOwnScroll();
    block.element.scrollIntoView({ block: 'start' });
  }, [blocks, markOwnScroll, props.sourceLine, props.syncEnabled]);

  // Preview to editor.
  const onScroll = useCallback(() => {
    const article = articleRef.current;
    if (!article || ownScroll.current) return;
    const list = blocks();
    if (topLevel.current?.blocks !== list) topLevel.current = { blocks: list, indices: topLevelIndices(list) };
    const articleTop = article.getBoundingClientRect().top;
    const reference = articleTop + previewReferenceOffset;
    const block = blockAtOffset(list, (b) => b.element.getBoundingClientRect().top, reference, topLevel.current.indices);
    anchor.current = block
      ? { kind: 'element', element: block.element, line: block.line, offset: block.element.getBoundingClientRect().top - articleTop }
      : null;
    if (!latest.current.syncEnabled) return;
    latest.current.onSourceLine(block?.line ?? 1);
  }, [blocks]);

  const scrollToAnchor = useCallback((ids: readonly string[]) => {
    const article = articleRef.current;
    const content = contentRef.current;
    if (!article || !content) return;
    if (ids.length === 0) {
      article.scrollTop = 0;
      return;
    }
    for (const id of ids) {
      const element = content.querySelector(`[id="${CSS.escape(id)}"]`);
      if (element) {
        element.scrollIntoView({ block: 'start' });
        return;
      }
    }
  }, []);

  const onClick = useCallback((event: React.MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    // Raw HTML checkboxes are disabled and carry no line: only the renderer's task boxes get here.
    if (target instanceof HTMLInputElement && target.matches('input.task-box[data-source-line]')) {
      event.preventDefault();
      const line = Number(target.getAttribute('data-source-line'));
      toggledBox.current = document.activeElement === target ? { box: target, line } : null;
      // The attribute, not the property: the click has flipped the property already.
      latest.current.onToggleTask(line, target.hasAttribute('checked'));
      return;
    }
    const copyButton = target?.closest<HTMLButtonElement>('button[data-copy-code]');
    if (copyButton) {
      event.preventDefault();
      const code = copyButton.closest('.code-block')?.querySelector('code');
      const text = code ? plainTextOf(code) : '';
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
    // A link to a place in this document scrolls the preview; the host never sees it.
    const targets = inPageTargets(link.getAttribute('href') ?? '');
    if (targets !== undefined) {
      scrollToAnchor(targets);
      return;
    }
    const { documentPath, onOpenDocument, onError } = latest.current;
    hostBridge.openLink(documentPath, link.getAttribute('href') ?? '').then(
      (file) => {
        if (file) onOpenDocument(file);
      },
      (error: unknown) => onError(errorMessage(error)),
    );
  }, [scrollToAnchor]);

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
    <>
      {find.open && (
        <PreviewFindBar model={find} focusRequest={findFocus} onClosed={onFindClosed} />
      )}
      <article
        ref={articleRef}
        className={`markdown-preview markdown-preview--${props.theme}`}
        tabIndex={0}
        onScroll={onScroll}
        onClick={onClick}
        onContextMenu={onContextMenu}
      >
        {props.source.trim() === '' && (
          <div className="markdown-preview__empty" style={{ zoom: props.zoom / 100 }}>
            <p className="markdown-preview__empty-title">Nothing to preview yet</p>
            <p>Type Markdown in the editor,</p>
            <p>
              open a file with <kbd>Ctrl</kbd>+<kbd>O</kbd>,
            </p>
            <p>or drop a Markdown file or a log onto the window.</p>
          </div>
        )}
        <div ref={contentRef} className="markdown-preview__content" style={{ zoom: props.zoom / 100 }} />
      </article>
    </>
  );
}
