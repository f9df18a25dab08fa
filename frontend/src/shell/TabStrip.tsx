import { useEffect, useRef } from 'react';
import type { ViewMode } from '../bridge/records';
import { isDirty, isLogDocument, type EditorDocument } from './documents';
import { useQuietAfterClose } from './tabTooltips';

export interface TabStripProps {
  documents: readonly EditorDocument[];
  activeId: string;
  /** The mode in effect for the active document. */
  mode: ViewMode;
  onActivate: (id: string) => void;
  onClose: (id: string) => void;
  onNew: () => void;
  onViewMode: (mode: ViewMode) => void;
  outlineOpen: boolean;
  onOutline: () => void;
}

const views: readonly { mode: ViewMode; label: string }[] = [
  { mode: 'editor', label: 'Editor' },
  { mode: 'split', label: 'Split' },
  { mode: 'preview', label: 'Preview' },
];

export function TabStrip(props: TabStripProps) {
  const active = props.documents.find((d) => d.id === props.activeId);
  const activeIsLog = active !== undefined && isLogDocument(active);
  const listRef = useRef<HTMLDivElement>(null);
  const tooltips = useQuietAfterClose(props.documents.map((d) => d.id));
  useEffect(() => {
    listRef.current?.querySelector('.tab--active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [props.activeId, props.documents.length]);
  return (
    <div className="tabs" role="tablist" onPointerEnter={tooltips.onPointerEnter} onPointerLeave={tooltips.onPointerLeave}>
      <div
        ref={listRef}
        className="tabs__list"
        onWheel={(event) => {
          // Many tabs overflow sideways; a plain wheel scrolls them.
          if (event.ctrlKey || event.deltaX !== 0) return;
          event.currentTarget.scrollLeft += event.deltaY;
        }}
      >
        {props.documents.map((doc) => {
          const isActive = doc.id === props.activeId;
          return (
            <button
              key={doc.id}
              type="button"
              role="tab"
              aria-selected={isActive}
              // One Tab stop for the whole strip; the arrow keys move between tabs.
              tabIndex={isActive ? 0 : -1}
              className={
                (isActive ? 'tab tab--active' : 'tab') +
                (doc.missing ? ' tab--missing' : '') +
                (doc.recovered ? ' tab--recovered' : '')
              }
              title={tooltips.quiet ? undefined : tabTitle(doc)}
              onClick={() => props.onActivate(doc.id)}
              onMouseDown={(event) => {
                // The middle button closes; keep it from starting the page's autoscroll.
                if (event.button === 1) event.preventDefault();
              }}
              onAuxClick={(event) => {
                if (event.button !== 1) return;
                event.preventDefault();
                props.onClose(doc.id);
              }}
              onKeyDown={(event) => {
                const tabs = [...(listRef.current?.querySelectorAll<HTMLElement>('.tab') ?? [])];
                const at = tabs.indexOf(event.currentTarget);
                const target = rovingTarget(event.key, at, tabs.length);
                if (target === undefined) return;
                event.preventDefault();
                tabs[target].focus();
                tabs[target].scrollIntoView({ block: 'nearest', inline: 'nearest' });
              }}
            >
              <span className={isLogDocument(doc) ? 'tab__kind tab__kind--log' : 'tab__kind'} aria-hidden="true" />
              <span className="tab__name">
                {doc.name}
                {isDirty(doc) ? ' ●' : ''}
              </span>
              <span
                className="tab__close"
                role="button"
                aria-label={'Close ' + doc.name}
                title={tooltips.quiet ? undefined : 'Close'}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onClose(doc.id);
                }}
              >
                ×
              </span>
            </button>
          );
        })}
      </div>
      <button
        type="button"
        className="tabs__new"
        aria-label="New document"
        title={tooltips.quiet ? undefined : 'New document'}
        onClick={props.onNew}
      >
        +
      </button>
      <div className="tabs__spacer" />
      <button
        type="button"
        className={props.outlineOpen ? 'tabs__outline active' : 'tabs__outline'}
        aria-label="Outline"
        aria-expanded={props.outlineOpen}
        disabled={activeIsLog}
        title={activeIsLog ? 'Unavailable for log files' : 'Outline (Ctrl+Shift+O)'}
        onClick={props.onOutline}
      >
        <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
          <path d="M2 3h10M4 7h8M6 11h6" fill="none" stroke="currentColor" strokeWidth="1.3" />
        </svg>
      </button>
      <div className="view-switcher">
        {views.map(({ mode, label }) => {
          const unavailable = activeIsLog && mode !== 'editor';
          return (
            <button
              key={mode}
              type="button"
              className={props.mode === mode ? 'view-switcher__button active' : 'view-switcher__button'}
              disabled={unavailable}
              title={unavailable ? 'Unavailable for log files' : label}
              onClick={() => props.onViewMode(mode)}
            >
              {label}
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** Where the arrow keys, Home and End move the focus among `count` tabs; undefined for other keys. */
export function rovingTarget(key: string, at: number, count: number): number | undefined {
  if (count === 0) return undefined;
  switch (key) {
    case 'ArrowRight':
      return (at + 1) % count;
    case 'ArrowLeft':
      return (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return undefined;
  }
}

/** The tab's tooltip: where the document lives and what is special about it. */
export function tabTitle(doc: EditorDocument): string {
  const where = doc.path !== '' ? doc.path : doc.name;
  if (doc.missing) return `${where} (deleted on disk)`;
  if (doc.recovered) return `${where} (recovered, not saved)`;
  return where;
}
