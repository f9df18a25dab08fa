// The navigation list: the loaded chunk's display rows, drawn virtually (only
// the rows in view and a few spare), with offsets in a gutter, token colours
// and find matches.
import { forwardRef, memo, type MouseEvent, type UIEvent, type WheelEvent } from 'react';
import type { LogLine } from '../bridge/records';
import { monaco } from '../editor/monaco';
import { findLineMatches, queryText, type FindQuery, type LineMatch } from './findLineMatches';
import { topPadding, type LogGeometry } from './geometry';
import { lineHighlightClass, type Highlighters } from './highlighters';
import { rowPieces, tokenSpans, type Tokenize } from './logColoring';
import { lineIsMarked } from './marks';
import type { DisplayRow } from './wrapLogLines';

// Only the first 256 tokens are coloured: tokenising kilobytes beyond them would only cost time.
const tokenizeLimit = 4096;
const tokenize: Tokenize = (text) => monaco.editor.tokenize(text.slice(0, tokenizeLimit), 'log')[0] ?? [];

/** Rows drawn above the first visible one. */
const spareAbove = 4;
/** Rows drawn beyond the visible ones. */
const spareRows = 8;

export interface NavigationListProps {
  rows: readonly DisplayRow[];
  geometry: LogGeometry;
  scrollTop: number;
  viewportHeight: number;
  findText: FindQuery;
  match: number | null;
  /** Where a byte distance from a line's start falls in its text (the log's encoding). */
  indexOfByte?: (text: string, byte: number) => number | undefined;
  /** The user's rules that colour whole lines. */
  highlighters: Highlighters;
  /** The log's marks, sorted byte offsets, and the size they were read at. */
  marks: readonly number[];
  logSize: number;
  onScroll: (event: UIEvent<HTMLDivElement>) => void;
  onWheel: (event: WheelEvent<HTMLDivElement>) => void;
  onRowClick: (line: LogLine) => void;
  onContextMenu: (event: MouseEvent<HTMLDivElement>) => void;
}

/** The visible slice of rows: from a few above the first visible row, enough to fill the view and a few more. */
export function visibleRange(scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number) {
  const first = Math.max(0, Math.floor((scrollTop - topPadding) / rowHeight) - spareAbove);
  const count = Math.ceil(viewportHeight / rowHeight) + spareRows;
  return { first, last: Math.min(rowCount, first + count + spareAbove) };
}

const grouped = (n: number) => n.toLocaleString();

/** One shared empty list, so that rows without a find text stay memoised. */
const noMatches: readonly LineMatch[] = [];

const Row = memo(function Row(props: {
  row: DisplayRow;
  index: number;
  rowHeight: number;
  matches: readonly LineMatch[];
  /** The line's highlighter classes, on each of its rows. */
  highlight: string;
  /** The line holds a mark. */
  marked: boolean;
  onClick: (line: LogLine) => void;
}) {
  const { row, rowHeight } = props;
  const text = row.line.text;
  const pieces = rowPieces(text, row.start, row.start + row.text.length, tokenSpans(text, tokenize), props.matches);
  const classes =
    'log-row' +
    (row.overflow ? ' log-row--overflow' : '') +
    (props.marked ? ' log-row--marked' : '') +
    (props.highlight ? ' ' + props.highlight : '');
  return (
    <div
      className={classes}
      data-log-offset={row.line.offset}
      style={{ top: topPadding + props.index * rowHeight, height: rowHeight, lineHeight: `${rowHeight}px` }}
      onClick={() => {
        // A click that ends a text selection is for copying, not for moving.
        if (!window.getSelection()?.isCollapsed) return;
        props.onClick(row.line);
      }}
    >
      <span className="log-offset">{row.part === 0 ? grouped(row.line.offset) : ''}</span>
      <RowText pieces={pieces} truncated={row.last && row.line.truncated} />
    </div>
  );
});

/** A row's text cell: the coloured pieces of its line, and the mark of a line cut short. */
export function RowText(props: { pieces: ReturnType<typeof rowPieces>; truncated: boolean }) {
  return (
    <span className="log-text">
      {props.pieces.map((piece, i) =>
        piece.cls === '' ? (
          <span key={i}>{piece.text}</span>
        ) : (
          <span key={i} className={piece.cls}>
            {piece.text}
          </span>
        ),
      )}
      {props.truncated && <span className="log-truncated"> [line truncated]</span>}
    </span>
  );
}

export const NavigationList = forwardRef<HTMLDivElement, NavigationListProps>(function NavigationList(props, ref) {
  const { rows, geometry } = props;
  const { first, last } = visibleRange(props.scrollTop, props.viewportHeight, geometry.rowHeight, rows.length);
  const matchesByLine = new Map<number, readonly LineMatch[]>();
  const highlightByLine = new Map<number, string>();
  const items = [];
  for (let i = first; i < last; i++) {
    const row = rows[i];
    let matches: readonly LineMatch[] | undefined = matchesByLine.get(row.lineIndex);
    if (!matches) {
      matches = queryText(props.findText) === '' ? noMatches : findLineMatches(row.line, props.findText, props.match, props.indexOfByte);
      matchesByLine.set(row.lineIndex, matches);
    }
    let highlight = highlightByLine.get(row.lineIndex);
    if (highlight === undefined) {
      highlight = lineHighlightClass(props.highlighters, row.line.text);
      highlightByLine.set(row.lineIndex, highlight);
    }
    items.push(
      <Row
        key={`${row.line.offset}:${row.part}`}
        row={row}
        index={i}
        rowHeight={geometry.rowHeight}
        matches={matches}
        highlight={highlight}
        marked={lineIsMarked(props.marks, row.line, props.logSize)}
        onClick={props.onRowClick}
      />,
    );
  }
  return (
    <div
      ref={ref}
      className="log-list"
      tabIndex={-1}
      onScroll={props.onScroll}
      onWheel={props.onWheel}
      onContextMenu={props.onContextMenu}
      onCopy={(event) => {
        const text = selectedListText(event.currentTarget);
        if (text === '') return;
        event.preventDefault();
        event.clipboardData.setData('text/plain', text);
      }}
    >
      <div className="log-list__inner" style={{ height: topPadding + rows.length * geometry.rowHeight }}>
        {items}
      </div>
    </div>
  );
});

/** The selected text of the rows' text cells: pieces of one line joined directly, lines by line breaks. */
export function selectedListText(list: HTMLElement): string {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return '';
  const range = selection.getRangeAt(0);
  let text = '';
  let previousOffset: string | null = null;
  for (const row of list.querySelectorAll<HTMLElement>('.log-row')) {
    const cell = row.querySelector('.log-text');
    if (!cell || !range.intersectsNode(cell)) continue;
    const part = document.createRange();
    part.selectNodeContents(cell);
    if (cell.contains(range.startContainer)) part.setStart(range.startContainer, range.startOffset);
    if (cell.contains(range.endContainer)) part.setEnd(range.endContainer, range.endOffset);
    const fragment = part.cloneContents();
    fragment.querySelectorAll('.log-truncated').forEach((marker) => marker.remove());
    const offset = row.dataset.logOffset ?? '';
    if (previousOffset !== null && offset !== previousOffset) text += '\n';
    text += fragment.textContent ?? '';
    previousOffset = offset;
  }
  return text;
}
