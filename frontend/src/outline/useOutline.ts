// The outline of the active Markdown document: open and closed, the headings
// it lists, and the jump to one of them in the editor and the preview.
//
// The headings come from the preview's parse in the render worker, and only
// when they change; nothing is parsed on the page's thread for them. Without
// a preview (the editor alone) the open outline asks the worker itself.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import type { MarkdownPreviewHandle } from '../preview/MarkdownPreview';
import type { HeadingEntry } from '../preview/markdownExtras';
import { openRenderChannel, type RenderChannel } from '../preview/renderClient';
import { headingAtLine } from './outlineTree';

export interface OutlineSource {
  /** Whether the active document is Markdown (a log has no outline). */
  available: boolean;
  /** Whether a preview is there to parse the document. */
  previewShown: boolean;
  /** The active document's text as the preview gets it (after typing pauses). */
  text: string;
  activeId: string;
  /** The 1-based line of the cursor in the active document, when known. */
  cursorLine: () => number | undefined;
}

export interface OutlineTargets {
  editor: RefObject<MarkdownEditorHandle | null>;
  preview: RefObject<MarkdownPreviewHandle | null>;
}

export function useOutline(source: OutlineSource, targets: OutlineTargets) {
  const [open, setOpen] = useState(false);
  const openRef = useRef(false);
  openRef.current = open;
  // Kept out of React state while closed: headings change with most line breaks typed above them.
  const headings = useRef<readonly HeadingEntry[]>([]);
  const [, setHeadingsShown] = useState(0);
  // The cursor's line when the outline opened; its heading is marked.
  const [cursorAt, setCursorAt] = useState<number | undefined>(undefined);
  const latest = useRef(source);
  latest.current = source;
  const focusBefore = useRef<Element | null>(null);

  const onHeadings = useCallback((next: readonly HeadingEntry[]) => {
    headings.current = next;
    if (openRef.current) setHeadingsShown((n) => n + 1);
  }, []);

  // Without a preview the open outline keeps its own channel to the render worker.
  const channel = useRef<RenderChannel | null>(null);
  const ownParse = open && source.available && !source.previewShown;
  useEffect(() => {
    if (!ownParse) return;
    const own = openRenderChannel((update) => {
      own.applied(update.id);
      if (update.headings) onHeadings(update.headings);
    });
    channel.current = own;
    own.render(latest.current.text);
    return () => {
      channel.current = null;
      own.dispose();
    };
  }, [ownParse, onHeadings]);
  useEffect(() => channel.current?.render(source.text), [source.text]);

  // The outline belongs to one document.
  useEffect(() => setOpen(false), [source.activeId]);

  // A press outside the outline and its button closes it, and goes where it was aimed.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest('.outline, .tabs__outline')) setOpen(false);
    };
    window.addEventListener('pointerdown', onPointerDown, true);
    return () => window.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  const show = useCallback(() => {
    if (!latest.current.available) return;
    focusBefore.current = document.activeElement;
    setCursorAt(latest.current.cursorLine());
    setOpen(true);
  }, []);
  const toggle = useCallback(() => {
    if (openRef.current) setOpen(false);
    else show();
  }, [show]);

  /** Closes the outline; the keys go back to the editor, or to where they were without one. */
  const close = useCallback(() => {
    setOpen(false);
    if (targets.editor.current?.focus()) return;
    const previous = focusBefore.current;
    if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
  }, [targets.editor]);

  const jump = useCallback(
    (heading: HeadingEntry) => {
      setOpen(false);
      targets.preview.current?.scrollToLine(heading.line);
      if (targets.editor.current?.goToLine(heading.line)) return;
      const previous = focusBefore.current;
      if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
    },
    [targets.editor, targets.preview],
  );

  // Found again for every list: headings arriving later move the line's heading.
  const current = cursorAt === undefined ? -1 : headingAtLine(headings.current, cursorAt);
  return { open, headings: headings.current, current, onHeadings, show, toggle, close, jump };
}
