// The pane of matching lines under the log: a header with the filter's
// progress and quick filters, and a virtual list of the rows the filter model
// holds, drawn like the navigation list's rows (offset gutter, token colours,
// highlighted matches), or of the marked lines in its "Marks only" state.
// Row heights are fixed, so any row's place is known without reading it; past
// a browser's element height limit the scroll range stands for the rows in
// proportion.
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
} from 'react';
import type { LogLine } from '../bridge/records';
import { monaco } from '../editor/monaco';
import { findLineMatches, queryText, type FindQuery, type LineMatch } from './findLineMatches';
import {
  contentHeight,
  filterHeader,
  maxScrollHeight,
  maxTopIndex,
  quickFilters,
  samePattern,
  scrollTopFor,
  topIndexAt,
  type FilterModel,
} from './filterModel';
import { lineHighlightClass, type Highlighters } from './highlighters';
import { rowPieces, tokenSpans, type Tokenize } from './logColoring';
import type { MarkedLinesModel } from './markedLines';
import { lineIsMarked, markedHeader } from './marks';
import { RowText, selectedListText } from './NavigationList';

// As in the navigation list: tokenising kilobytes beyond the coloured tokens would only cost time.
const tokenizeLimit = 4096;
const tokenize: Tokenize = (text) => monaco.editor.tokenize(text.slice(0, tokenizeLimit), 'log')[0] ?? [];

/** Rows drawn beyond each side of the visible ones. */
const spareRows = 4;
/** The pane never shrinks below its header and a few rows, nor squeezes the editor out. */
const minPaneHeight = 70;
const minEditorHeight = 80;

const noMatches: readonly LineMatch[] = [];

/** What the list needs of its rows, from the filter or from the marks. */
type RowSource = Pick<
  FilterModel,
  'total' | 'selected' | 'currentIndex' | 'revealSerial' | 'runSerial' | 'row' | 'select' | 'userScrolled' | 'setView'
>;

export interface FilteredViewProps {
  model: FilterModel;
  rowHeight: number;
  /** The find bar's current match, highlighted as such. */
  match: number | null;
  /** Where a byte distance from a line's start falls in its text (the log's encoding). */
  indexOfByte?: (text: string, byte: number) => number | undefined;
  /** The user's rules that colour whole lines. */
  highlighters: Highlighters;
  /** The log's marks, sorted byte offsets, and the size they were read at. */
  marks: readonly number[];
  logSize: number;
  /** The list shows the marked lines instead of the matches. */
  marksOnly: boolean;
  marked: MarkedLinesModel;
  onMarksOnly: (on: boolean) => void;
  /** Shows the line in the editor; the pane stays. */
  onShowLine: (offset: number) => void;
  onQuickFilter: (word: string) => void;
  onClose: () => void;
  onContextMenu: (event: MouseEvent<HTMLDivElement>) => void;
}

const Row = memo(function Row(props: {
  id: string;
  line: LogLine | undefined;
  index: number;
  top: number;
  rowHeight: number;
  query: FindQuery;
  match: number | null;
  indexOfByte?: (text: string, byte: number) => number | undefined;
  selected: boolean;
  current: boolean;
  /** The line's highlighter classes. */
  highlight: string;
  /** The line holds a mark. */
  marked: boolean;
  onClick: (index: number, line: LogLine) => void;
}) {
  const { line, rowHeight } = props;
  let classes = 'log-row log-filter__row';
  if (props.selected) classes += ' log-filter__row--selected';
  if (props.current) classes += ' log-filter__row--current';
  if (props.marked) classes += ' log-row--marked';
  if (!line) classes += ' log-filter__row--pending';
  if (props.highlight) classes += ' ' + props.highlight;
  const style = { top: props.top, height: rowHeight, lineHeight: `${rowHeight}px` };
  if (!line) {
    return (
      <div id={props.id} className={classes} role="option" aria-selected={props.selected} data-filter-index={props.index} style={style}>
        <span className="log-offset" />
        <span className="log-text" />
      </div>
    );
  }
  const text = line.text;
  const matches =
    queryText(props.query) === '' ? noMatches : findLineMatches(line, props.query, props.match, props.indexOfByte);
  const pieces = rowPieces(text, 0, text.length, tokenSpans(text, tokenize), matches);
  return (
    <div
      id={props.id}
      className={classes}
      role="option"
      aria-selected={props.selected}
      data-filter-index={props.index}
      data-log-offset={line.offset}
      style={style}
      onClick={() => {
        // A click that ends a text selection is for copying, not for moving.
        if (!window.getSelection()?.isCollapsed) return;
        props.onClick(props.index, line);
      }}
    >
      <span className="log-offset">{line.offset.toLocaleString()}</span>
      <RowText pieces={pieces} truncated={line.truncated} />
    </div>
  );
});

export function FilteredView(props: FilteredViewProps) {
  const { model, rowHeight, marksOnly, marked } = props;
  const source: RowSource = marksOnly ? marked : model;
  const paneRef = useRef<HTMLElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const idBase = useId();
  const [viewportHeight, setViewportHeight] = useState(0);
  /** The first row shown, with a fraction; Infinity keeps the view at the end while rows are added. */
  const [topIndex, setTopIndex] = useState(0);
  const [paneHeight, setPaneHeight] = useState<number | null>(null);
  /** The scroll position the list was last put at or seen at: scroll events that report it are not the user's. */
  const knownScrollTop = useRef(0);
  const drag = useRef<{ y: number; height: number; max: number } | null>(null);

  const total = source.total;
  const maxTop = maxTopIndex(total, rowHeight, viewportHeight);
  const top = Math.max(0, Math.min(topIndex, maxTop));
  const scrollTop = scrollTopFor(top, total, rowHeight, viewportHeight);
  const visibleRows = viewportHeight / rowHeight;
  const overflowing = total * rowHeight > viewportHeight;
  const first = Math.max(0, Math.floor(top) - spareRows);
  const last = Math.min(total, Math.ceil(top + visibleRows) + spareRows);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const observer = new ResizeObserver(() => setViewportHeight(list.clientHeight));
    observer.observe(list);
    setViewportHeight(list.clientHeight);
    return () => observer.disconnect();
  }, []);

  // A new pattern, or the other list: its rows start at the top.
  useLayoutEffect(() => setTopIndex(0), [source, source.runSerial]);

  // The current line's row became known while the user had not moved: show it, about the middle.
  // Only a new reveal moves the list, with the sizes of that moment.
  const sizes = useRef({ maxTop, visibleRows });
  sizes.current = { maxTop, visibleRows };
  useLayoutEffect(() => {
    const { maxTop: end, visibleRows: rows } = sizes.current;
    const target = source.selected;
    if (source.revealSerial === 0 || target < 0 || rows === 0) return;
    setTopIndex((known) => {
      const shown = Math.min(known, end);
      if (target >= shown && target + 1 <= shown + rows) return known;
      return Math.max(0, Math.min(end, target + 0.5 - rows / 2));
    });
  }, [source, source.revealSerial]);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || Math.abs(list.scrollTop - scrollTop) < 1) return;
    knownScrollTop.current = scrollTop;
    list.scrollTop = scrollTop;
  }, [scrollTop]);

  useEffect(() => {
    source.setView(first, last);
  }, [source, first, last, total, source.runSerial]);

  // Past the height limit a wheel notch would skip rows by the thousand: the list moves by rows itself.
  const wheelState = useRef({ scaled: false, rowHeight, viewportHeight, maxTop, top });
  wheelState.current = { scaled: total * rowHeight > maxScrollHeight, rowHeight, viewportHeight, maxTop, top };
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const onWheel = (event: WheelEvent) => {
      const state = wheelState.current;
      if (!state.scaled) return;
      event.preventDefault();
      const unit = event.deltaMode === 1 ? state.rowHeight : event.deltaMode === 2 ? state.viewportHeight : 1;
      list.scrollLeft += event.deltaX * unit;
      const next = state.top + (event.deltaY * unit) / state.rowHeight;
      source.userScrolled();
      setTopIndex(next >= state.maxTop ? Infinity : Math.max(0, next));
    };
    list.addEventListener('wheel', onWheel, { passive: false });
    return () => list.removeEventListener('wheel', onWheel);
  }, [source]);

  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    const at = list.scrollTop;
    if (Math.abs(at - knownScrollTop.current) < 1) return;
    knownScrollTop.current = at;
    source.userScrolled();
    const next = topIndexAt(at, total, rowHeight, viewportHeight);
    // At the end of a full list the view stays at the end while the filter finds more.
    setTopIndex(overflowing && next >= maxTop - 0.5 ? Infinity : next);
  };

  const select = (index: number) => {
    if (total === 0) return;
    const target = Math.max(0, Math.min(total - 1, index));
    source.select(target);
    if (target === total - 1 && overflowing) setTopIndex(Infinity);
    else if (target < top) setTopIndex(target);
    else if (target + 1 > top + visibleRows) setTopIndex(target + 1 - visibleRows);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const page = Math.max(1, Math.floor(visibleRows) - 1);
    const selected = source.selected;
    const from = selected >= 0 ? selected : Math.ceil(top);
    let target: number;
    switch (event.key) {
      case 'ArrowDown':
        target = selected >= 0 ? from + 1 : from;
        break;
      case 'ArrowUp':
        target = selected >= 0 ? from - 1 : from;
        break;
      case 'PageDown':
        target = from + page;
        break;
      case 'PageUp':
        target = from - page;
        break;
      case 'Home':
        target = 0;
        break;
      case 'End':
        target = total - 1;
        break;
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        props.onClose();
        return;
      case 'Enter': {
        event.preventDefault();
        // A mark is known before its line is read.
        const offset = selected < 0 ? undefined : marksOnly ? marked.offsetAt(selected) : model.row(selected)?.offset;
        if (offset !== undefined) props.onShowLine(offset);
        return;
      }
      default:
        return;
    }
    event.preventDefault();
    select(target);
  };

  const { onShowLine } = props;
  const onRowClick = useCallback(
    (index: number, line: LogLine) => {
      source.select(index);
      onShowLine(marksOnly ? (marked.offsetAt(index) ?? line.offset) : line.offset);
    },
    [source, marksOnly, marked, onShowLine],
  );

  const onResizeStart = (event: PointerEvent<HTMLDivElement>) => {
    const pane = paneRef.current;
    if (!pane || event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    const room = pane.parentElement?.clientHeight ?? pane.clientHeight;
    drag.current = { y: event.clientY, height: pane.getBoundingClientRect().height, max: Math.max(minPaneHeight, room - minEditorHeight) };
  };
  const onResizeMove = (event: PointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    setPaneHeight(Math.max(minPaneHeight, Math.min(start.max, start.height - (event.clientY - start.y))));
  };
  const onResizeEnd = () => {
    drag.current = null;
  };

  const query = model.query();
  const rows = [];
  for (let i = first; i < last; i++) {
    const line = source.row(i);
    rows.push(
      <Row
        key={i}
        id={`${idBase}-${i}`}
        line={line}
        index={i}
        top={scrollTop + (i - top) * rowHeight}
        rowHeight={rowHeight}
        query={query}
        match={props.match}
        indexOfByte={props.indexOfByte}
        selected={i === source.selected}
        current={i === source.currentIndex}
        highlight={line ? lineHighlightClass(props.highlighters, line.text) : ''}
        marked={marksOnly || (line !== undefined && lineIsMarked(props.marks, line, props.logSize))}
        onClick={onRowClick}
      />,
    );
  }

  const state = marksOnly
    ? 'marks'
    : model.pattern.text === ''
      ? 'empty'
      : model.error !== ''
        ? 'error'
        : model.done
          ? 'done'
          : 'running';
  const progress = model.size > 0 ? Math.min(100, (model.scanned / model.size) * 100) : 0;
  return (
    <section
      ref={paneRef}
      className="log-filter"
      aria-label="Matching lines"
      data-state={state}
      data-marks-only={marksOnly}
      data-total={total}
      style={paneHeight !== null ? { height: paneHeight } : undefined}
    >
      <div
        className="log-filter__resizer"
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize matching lines"
        onPointerDown={onResizeStart}
        onPointerMove={onResizeMove}
        onPointerUp={onResizeEnd}
        onPointerCancel={onResizeEnd}
      />
      <div className="log-filter__header">
        <span
          className={'log-filter__status' + (state === 'error' ? ' log-filter__status--error' : '')}
          role="status"
          title={marksOnly ? undefined : model.error}
        >
          {marksOnly ? markedHeader(total) : filterHeader(model)}
        </span>
        <button
          type="button"
          className={'log-filter__quick-button log-filter__marks-only' + (marksOnly ? ' log-filter__quick-button--on' : '')}
          aria-pressed={marksOnly}
          title={marksOnly ? 'Show the matching lines again' : "List the marked lines instead of the matches (Ctrl+F2 marks the editor's line)"}
          onClick={() => props.onMarksOnly(!marksOnly)}
        >
          Marks only
        </button>
        <span className="log-filter__quick" role="group" aria-label="Quick filters">
          {quickFilters.map((word) => {
            const on = !marksOnly && samePattern(model.pattern, { text: word, regex: false, matchCase: false });
            return (
              <button
                key={word}
                type="button"
                className={'log-filter__quick-button' + (on ? ' log-filter__quick-button--on' : '')}
                aria-pressed={on}
                title={`Show the lines with ${word}`}
                onClick={() => props.onQuickFilter(word)}
              >
                {word}
              </button>
            );
          })}
        </span>
        <button type="button" className="log-filter__close" aria-label="Hide matching lines" title="Hide matching lines (Ctrl+Shift+F)" onClick={props.onClose}>
          ×
        </button>
        {!marksOnly && model.scanning() && (
          <div
            className="log-filter__progress"
            role="progressbar"
            aria-label="Lines walked"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progress)}
          >
            <div className="log-filter__progress-fill" style={{ width: `${progress}%` }} />
          </div>
        )}
      </div>
      <div
        ref={listRef}
        className="log-filter__list"
        role="listbox"
        aria-label="Matching lines list"
        aria-activedescendant={source.selected >= first && source.selected < last ? `${idBase}-${source.selected}` : undefined}
        tabIndex={0}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        onContextMenu={props.onContextMenu}
        onCopy={(event) => {
          const text = selectedListText(event.currentTarget);
          if (text === '') return;
          event.preventDefault();
          event.clipboardData.setData('text/plain', text);
        }}
      >
        <div className="log-filter__inner" style={{ height: contentHeight(total, rowHeight) }}>
          {rows}
        </div>
      </div>
    </section>
  );
}
