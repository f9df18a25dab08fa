import { useEffect, useRef } from 'react';
import type { ViewMode } from '../bridge/records';
import { isDirty, isLogDocument, type EditorDocument } from './documents';

export interface TabStripProps {
  documents: readonly EditorDocument[];
  activeId: string;
  /** The mode in effect for the active document. */
  mode: ViewMode;
  onActivate: (id: string) => void;
  onClose: (id: string) => void;
  onNew: () => void;
  onViewMode: (mode: ViewMode) => void;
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
  useEffect(() => {
    listRef.current?.querySelector('.tab--active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [props.activeId, props.documents.length]);
  return (
    <div className="tabs" role="tablist">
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
              className={isActive ? 'tab tab--active' : 'tab'}
              title={doc.path !== '' ? doc.path : doc.name}
              onClick={() => props.onActivate(doc.id)}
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
      <button type="button" className="tabs__new" aria-label="New document" title="New document" onClick={props.onNew}>
        +
      </button>
      <div className="tabs__spacer" />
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
