// Editor pane, splitter and preview pane.
import { useRef, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import type { ViewMode } from '../bridge/records';
import type { FocusedPane } from './shortcuts';

export interface WorkspaceProps {
  mode: ViewMode;
  /** Editor pane width in per cent (split mode). */
  split: number;
  onSplit: (percent: number) => void;
  onFocusPane: (pane: FocusedPane) => void;
  editor: ReactNode;
  preview: ReactNode;
}

export function clampSplit(percent: number): number {
  return Math.min(75, Math.max(25, percent));
}

export function Workspace(props: WorkspaceProps) {
  const rootRef = useRef<HTMLElement>(null);
  const dragging = useRef(false);

  const onSplitterDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    dragging.current = true;
  };
  const onSplitterMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const root = rootRef.current;
    if (!dragging.current || !root) return;
    const rect = root.getBoundingClientRect();
    if (rect.width <= 0) return;
    props.onSplit(clampSplit(((event.clientX - rect.left) / rect.width) * 100));
  };
  const onSplitterUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  const editorStyle = props.mode === 'split' ? { width: `${props.split}%` } : undefined;
  return (
    <main ref={rootRef} className={`workspace workspace--${props.mode}`}>
      {props.mode !== 'preview' && (
        <section
          className="workspace__pane workspace__pane--editor"
          style={editorStyle}
          onPointerDownCapture={() => props.onFocusPane('editor')}
          onFocusCapture={() => props.onFocusPane('editor')}
        >
          {props.editor}
        </section>
      )}
      {props.mode === 'split' && (
        <div
          className="splitter"
          role="separator"
          aria-orientation="vertical"
          onPointerDown={onSplitterDown}
          onPointerMove={onSplitterMove}
          onPointerUp={onSplitterUp}
          onPointerCancel={onSplitterUp}
        />
      )}
      {props.mode !== 'editor' && (
        <section
          className="workspace__pane workspace__pane--preview"
          onPointerDownCapture={() => props.onFocusPane('preview')}
          onFocusCapture={() => props.onFocusPane('preview')}
        >
          {props.preview}
        </section>
      )}
    </main>
  );
}
