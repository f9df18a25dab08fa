// The outline popup: a filter field over the document's headings as a tree.
// The field keeps the keys: typing filters, the arrows move the selection,
// Enter jumps to the selected heading, Escape closes. Only the rows in view
// are in the page, so a document with thousands of headings opens as fast
// as a short one.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { HeadingEntry } from '../preview/markdownExtras';
import { filterRows, movedRow, outlineRows, startingRow } from './outlineTree';

export interface OutlinePanelProps {
  headings: readonly HeadingEntry[];
  /** Index of the heading the cursor is under, -1 for none. */
  current: number;
  onJump: (heading: HeadingEntry) => void;
  onClose: () => void;
}

// Must match the row height in outline.css.
const rowHeight = 26;
const shownRows = 16;
const spareRows = 6;
const pageRows = shownRows - 1;

export function OutlinePanel({ headings, current, onJump, onClose }: OutlinePanelProps) {
  const [query, setQuery] = useState('');
  const [scrollTop, setScrollTop] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => outlineRows(headings), [headings]);
  const filtering = query.trim() !== '';
  const visible = useMemo(() => filterRows(rows, query), [rows, query]);
  // The selection starts afresh for each list (a new filter, new headings) until the arrows move it.
  const start = startingRow(visible, current, filtering);
  const [moved, setMoved] = useState<{ list: unknown; at: number } | null>(null);
  const selected = moved !== null && moved.list === visible ? moved.at : start;

  // The selected row stays in view.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || selected < 0) return;
    const top = selected * rowHeight;
    let to: number | undefined;
    if (top < element.scrollTop) to = top;
    else if (top + rowHeight > element.scrollTop + element.clientHeight) to = top + rowHeight - element.clientHeight;
    if (to === undefined) return;
    element.scrollTop = to;
    // The rows to put in the page follow at once, not a scroll event later.
    setScrollTop(to);
  }, [selected, visible]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    let step = 0;
    switch (event.key) {
      case 'ArrowDown':
        step = 1;
        break;
      case 'ArrowUp':
        step = -1;
        break;
      case 'PageDown':
        step = pageRows;
        break;
      case 'PageUp':
        step = -pageRows;
        break;
      case 'Enter':
        if (selected >= 0) onJump(visible[selected].heading);
        break;
      case 'Escape':
        onClose();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (step !== 0) setMoved({ list: visible, at: movedRow(visible, selected, step) });
  };

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - spareRows);
  const last = Math.min(visible.length, first + shownRows + 2 * spareRows);
  const rowId = (at: number) => `outline-row-${at}`;
  return (
    <div className="outline popover-surface" role="dialog" aria-label="Outline">
      <input
        className="outline__filter"
        type="text"
        role="combobox"
        aria-expanded="true"
        aria-controls="outline-list"
        aria-activedescendant={selected >= 0 ? rowId(selected) : undefined}
        placeholder={headings.length === 0 ? 'No headings' : 'Filter headings'}
        spellCheck={false}
        autoFocus
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div
        ref={list}
        id="outline-list"
        className="outline__list"
        role="listbox"
        style={{ maxHeight: shownRows * rowHeight }}
        onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      >
        <div style={{ height: visible.length * rowHeight, position: 'relative' }}>
          {visible.slice(first, last).map((row, offset) => {
            const at = first + offset;
            const className =
              'outline__row' +
              (at === selected ? ' outline__row--selected' : '') +
              (row.index === current ? ' outline__row--current' : '') +
              (row.match ? '' : ' outline__row--context');
            return (
              <div
                key={row.index}
                id={rowId(at)}
                role="option"
                aria-selected={at === selected}
                aria-current={row.index === current ? 'location' : undefined}
                className={className}
                data-line={row.heading.line}
                style={{ top: at * rowHeight, paddingLeft: 10 + row.depth * 14 }}
                title={row.heading.text}
                // The filter keeps the keys: a press on a row must not take them.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => onJump(row.heading)}
              >
                <span className="outline__level">H{row.heading.level}</span>
                <span className="outline__text">{row.heading.text || '(empty heading)'}</span>
              </div>
            );
          })}
        </div>
      </div>
      {filtering && visible.length === 0 && <div className="outline__empty">No heading matches</div>}
    </div>
  );
}
