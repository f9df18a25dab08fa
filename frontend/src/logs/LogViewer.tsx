// One open log in the editor pane: the editable 2 MiB window, the optional
// navigation list of lines, the optional pane of lines matching the find
// bar's pattern, the position bar for the whole file and the find bar. It
// never holds more of the log than those views show.
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  memo,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
} from 'react';
import { flushSync } from 'react-dom';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { LogInfo, LogLine, LogMarks, ThemeName } from '../bridge/records';
import { copyText } from '../preview/clipboard';
import { FilteredView } from './FilteredView';
import { FilterModel } from './filterModel';
import { FindBar } from './FindBar';
import { GoToLineBar } from './GoToLineBar';
import { FindModel } from './findModel';
import { outsideChangeNotice } from './outsideChange';
import type { PendingFind } from './pendingFind';
import {
  charWidthFor,
  columnsFor,
  gutterWidthFor,
  logFontFamily,
  rowHeightFor,
  textPadding,
  thumbHeight,
  topPadding,
  type LogGeometry,
} from './geometry';
import { LogEditorWindow, type LogEditorWindowHandle } from './LogEditorWindow';
import { NavigationList, selectedListText } from './NavigationList';
import { NavigationModel } from './navigationModel';
import { PositionBar, targetOfFraction } from './PositionBar';
import { lineByteToIndex, unitBytesOf } from './logText';
import { wrapLogLines } from './wrapLogLines';
import { HighlightersPopover } from './HighlightersPopover';
import { highlighterStore, useHighlighters } from './highlighterStore';
import { MarkedLinesModel } from './markedLines';
import { nextMark, noMarksNote, previousMark } from './marks';

/** How often the log is looked at for growth and outside rewrites. */
export const logPollMs = 1800;
/** While the view follows the end, new lines should appear as they are written. */
export const followPollMs = 400;
export const binaryNotice = 'Binary file: shown read-only';
export const notInTimeOrder = 'This log is not in time order; the line found may not be the first at that time';
/** How long a notice about an outside change stays up. */
const noticeMs = 15_000;
/** How long a note about a key that had nothing to do stays up. */
const shortNoticeMs = 3000;
const noMarks: LogMarks = { revision: -1, offsets: [] };

export interface LogViewerProps {
  info: LogInfo;
  theme: ThemeName;
  fontSize: number;
  wordWrap: boolean;
  onInfo: (info: LogInfo) => void;
  onPosition: (offset: number) => void;
  onError: (message: string) => void;
  /** Called once the editor holds its first window. */
  onFirstWindow?: () => void;
}

export interface LogViewerHandle {
  /**
   * Opens the find bar with its field focused, at once, so that the keys
   * that follow go to it; `pending` brings keys typed before the viewer
   * could take them. False when the bar could not take the focus.
   */
  showFind(pending?: PendingFind): boolean;
  findNext(backward: boolean): void;
  flush(): Promise<void>;
  setSaving(saving: boolean): void;
  /** False while the editor window is not created yet. */
  focus(): boolean;
  /** Shows or hides the pane of matching lines; with the find bar closed, opens both. */
  toggleMatchingLines(): void;
}

/** A newer description replaces the known one; an older one (a late answer) does not. */
export function isNewerInfo(next: LogInfo, known: LogInfo): boolean {
  return next.revision > known.revision || (next.revision === known.revision && next.size >= known.size);
}

// Memoised: the shell re-renders on every status or tab change, and a viewer
// with a 2 MiB window and a list of rows has no need to follow.
export const LogViewer = memo(forwardRef<LogViewerHandle, LogViewerProps>(function LogViewer(props, ref) {
  const latest = useRef(props);
  latest.current = props;
  const infoRef = useRef<LogInfo>(props.info);
  const [modelVersion, bump] = useReducer((n: number) => n + 1, 0);
  const [navShown, setNavShown] = useState(false);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState({ width: 0, height: 0 });
  const [columnWidth, setColumnWidth] = useState(0);
  const [findFocus, setFindFocus] = useState(0);
  const [editorPosition, setEditorPosition] = useState(0);
  const [following, setFollowingState] = useState(false);
  const followingRef = useRef(false);
  const [notice, setNotice] = useState<string | null>(null);
  const noticeMsRef = useRef(noticeMs);
  const [marks, setMarks] = useState<LogMarks>(noMarks);
  const [marksOnly, setMarksOnly] = useState(false);
  const [goToOpen, setGoToOpen] = useState(false);
  const highlighterState = useHighlighters();
  const highlighters = highlighterState.highlighters;
  const [highlightersOpen, setHighlightersOpen] = useState(false);
  const highlightersButtonRef = useRef<HTMLButtonElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const columnRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<LogEditorWindowHandle>(null);
  const editorPositionRef = useRef(0);
  const handle = props.info.handle;

  // Geometry from the font size and the room the list has.
  const rowHeight = rowHeightFor(props.fontSize);
  const charWidth = useMemo(() => charWidthFor(props.fontSize), [props.fontSize]);
  const size = infoRef.current.size;
  const gutterWidth = useMemo(() => gutterWidthFor(size, props.fontSize, charWidth), [size, props.fontSize, charWidth]);
  const columns = columnsFor(viewport.width || columnWidth, gutterWidth, charWidth);
  const geometry: LogGeometry = { rowHeight, charWidth, gutterWidth, columns };
  const geometryRef = useRef(geometry);
  geometryRef.current = geometry;
  const wrapRef = useRef(props.wordWrap);
  wrapRef.current = props.wordWrap;

  const report = useCallback((message: string) => latest.current.onError(message), []);
  const showNotice = useCallback((message: string, ms = noticeMs) => {
    noticeMsRef.current = ms;
    setNotice(message);
  }, []);
  const setFollowing = useCallback((on: boolean) => {
    if (followingRef.current === on) return;
    followingRef.current = on;
    setFollowingState(on);
  }, []);

  // Scrolling reports a position per event; the thumb and the status bar need one per frame.
  const pendingPosition = useRef<{ editor?: number; shown?: number } | null>(null);
  const reportPosition = useCallback((offset: number, fromEditor: boolean) => {
    const first = pendingPosition.current === null;
    const pending = pendingPosition.current ?? {};
    if (fromEditor) pending.editor = offset;
    pending.shown = offset;
    pendingPosition.current = pending;
    if (!first) return;
    requestAnimationFrame(() => {
      const done = pendingPosition.current;
      pendingPosition.current = null;
      if (!done) return;
      if (done.editor !== undefined) setEditorPosition(done.editor);
      if (done.shown !== undefined) latest.current.onPosition(done.shown);
    });
  }, []);

  const models = useMemo(() => {
    let find: FindModel;
    const storeInfo = (info: LogInfo) => {
      const previous = infoRef.current;
      infoRef.current = info;
      if (info.revision !== previous.revision) find.restartCount();
      else find.infoChanged(previous, info);
      latest.current.onInfo(info);
      bump();
      // Growth of a followed log: the editor window shows the new lines too.
      if (info.revision === previous.revision && info.size > previous.size && followingRef.current) {
        editorRef.current?.followTail(info.size).catch((error: unknown) => report(errorMessage(error)));
      }
    };
    // The log was rotated, truncated or rewritten by another program: the
    // window shows text that is no longer there, and the user is told why.
    const outsideChange = () => {
      const info = infoRef.current;
      const message = outsideChangeNotice(info);
      if (message !== null) {
        showNotice(message);
        report(message);
      }
      const target = followingRef.current ? info.size : Math.min(editorPositionRef.current, info.size);
      editorRef.current?.seek(target).catch((error: unknown) => report(errorMessage(error)));
    };
    const nav = new NavigationModel({
      bridge: hostBridge,
      handle,
      info: () => infoRef.current,
      storeInfo,
      revisionChanged: (byLoad) => {
        find.revisionChanged(byLoad ? 'Log changed' : '');
        outsideChange();
      },
      following: () => followingRef.current,
      searchCurrent: (generation) => find.isCurrent(generation),
      layout: (lines) => wrapLogLines(lines, wrapRef.current, geometryRef.current.columns),
      rowHeight: () => geometryRef.current.rowHeight,
      view: () => listRef.current,
      onError: report,
      changed: bump,
      now: () => performance.now(),
    });
    find = new FindModel({
      bridge: hostBridge,
      handle,
      info: () => infoRef.current,
      topLineOffset: () => nav.topLineOffset(),
      revealInList: (offset, query, generation) =>
        void nav.loadLines(offset, { align: true, reveal: { offset, query, generation } }),
      seekEditor: async (offset, query) => {
        await editorRef.current?.seek(offset, query);
      },
      clearEditorSearchSelection: () => editorRef.current?.clearSearchSelection(),
      onError: report,
      focusField: () => setFindFocus((n) => n + 1),
      focusList: () => (listRef.current ?? document.querySelector<HTMLElement>('.log-global-scroll'))?.focus(),
      changed: bump,
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (id) => window.clearTimeout(id),
    });
    const filter = new FilterModel({
      bridge: hostBridge,
      handle,
      idlePollMs: () => (followingRef.current ? followPollMs : logPollMs),
      changed: bump,
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (id) => window.clearTimeout(id),
    });
    const marked = new MarkedLinesModel({ bridge: hostBridge, handle, changed: bump, onError: report });
    return { nav, find, filter, marked, storeInfo };
  }, [handle, report, showNotice]);

  useEffect(() => {
    if (notice === null) return;
    const timer = window.setTimeout(() => setNotice(null), noticeMsRef.current);
    return () => window.clearTimeout(timer);
  }, [notice]);
  const { nav, find, filter, marked, storeInfo } = models;

  // Start, the periodic look at the log, and the end of the viewer.
  useEffect(() => {
    let alive = true;
    nav.resume();
    find.resume();
    filter.resume();
    hostBridge.statLog(handle).then(
      (info) => {
        if (!alive) return;
        const known = infoRef.current;
        if (info.revision !== known.revision || info.size !== known.size) storeInfo(info);
        void nav.loadLines(0);
      },
      (error: unknown) => alive && report(errorMessage(error)),
    );
    // A followed log is looked at more often, so that its lines appear as they are written.
    let poll = 0;
    const tick = () => {
      void nav.poll().finally(() => {
        if (alive) poll = window.setTimeout(tick, followingRef.current ? followPollMs : logPollMs);
      });
    };
    poll = window.setTimeout(tick, logPollMs);
    return () => {
      alive = false;
      window.clearTimeout(poll);
      nav.dispose();
      find.dispose();
      filter.dispose();
      hostBridge.cancelLogSearch(handle, 0).catch(() => undefined);
    };
  }, [handle, nav, find, filter, storeInfo, report]);

  // The pane of matching lines follows the find bar's pattern and marks the editor's line.
  useEffect(() => {
    filter.setPattern({ text: find.text, regex: find.regex, matchCase: find.matchCase });
  }, [filter, find.text, find.regex, find.matchCase]);
  useEffect(() => filter.setPosition(editorPosition), [filter, editorPosition]);
  useEffect(() => marked.setPosition(editorPosition), [marked, editorPosition]);

  // The host's marks: read once for every revision of the log, since edits,
  // undo, redo and outside changes move or drop them; a toggle answers with them.
  const marksRef = useRef<LogMarks>(noMarks);
  const marksSerial = useRef({ sent: 0, applied: 0 });
  const adoptMarks = useCallback(
    (next: LogMarks, serial: number) => {
      // An answer to an older request, or about an older revision, would undo a newer one.
      if (serial < marksSerial.current.applied || next.revision < marksRef.current.revision) return;
      marksSerial.current.applied = serial;
      marksRef.current = next;
      marked.setMarks(next);
      setMarks(next);
    },
    [marked],
  );
  const revision = infoRef.current.revision;
  useEffect(() => {
    let current = true;
    const serial = ++marksSerial.current.sent;
    hostBridge.logMarks(handle).then(
      (next) => adoptMarks(next, serial),
      (error: unknown) => current && report(errorMessage(error)),
    );
    return () => {
      current = false;
    };
  }, [handle, revision, adoptMarks, report]);
  useEffect(() => marked.setActive(filter.shown && marksOnly), [marked, filter.shown, marksOnly]);
  useEffect(() => () => marked.dispose(), [marked]);

  // A newer description from the document (an edit confirmed by the host) replaces the known one.
  useEffect(() => {
    const next = props.info;
    const known = infoRef.current;
    if (next === known || !isNewerInfo(next, known)) return;
    infoRef.current = next;
    find.infoChanged(known, next);
    if (next.encoding !== known.encoding) {
      // The same bytes read in another encoding: every text shown so far is stale.
      find.restartCount();
      editorRef.current?.seek(Math.min(editorPositionRef.current, next.size)).catch((error: unknown) => report(errorMessage(error)));
    }
    const chunk = nav.chunk;
    if (next.revision !== known.revision && chunk && chunk.revision < next.revision) {
      void nav.loadLines(Math.min(editorPositionRef.current, next.size), { align: true });
    }
    bump();
  }, [props.info, nav, find, report]);

  // The body column's size decides the columns even while the list is hidden.
  useEffect(() => {
    const column = columnRef.current;
    if (!column) return;
    const observer = new ResizeObserver(() => setColumnWidth(column.clientWidth));
    observer.observe(column);
    setColumnWidth(column.clientWidth);
    return () => observer.disconnect();
  }, []);
  const listCallbackRef = useCallback((element: HTMLDivElement | null) => {
    listRef.current = element;
  }, []);
  useEffect(() => {
    const list = listRef.current;
    if (!navShown || !list) return;
    const observer = new ResizeObserver(() => setViewport({ width: list.clientWidth, height: list.clientHeight }));
    observer.observe(list);
    setViewport({ width: list.clientWidth, height: list.clientHeight });
    return () => observer.disconnect();
  }, [navShown]);

  const rows = useMemo(
    () => (nav.chunk ? wrapLogLines(nav.chunk.lines, props.wordWrap, columns) : []),
    // The chunk object changes with every load.
    [nav.chunk, props.wordWrap, columns],
  );

  // Wrapping, columns or row height changed: keep the same line at the top.
  // It runs before the load's own scroll below: when a load's rows arrive
  // with a new size (whose digits widen or narrow the gutter), the place the
  // load asked for, such as the bottom after End, is the one that counts.
  const topLineRef = useRef<number | null>(null);
  const layoutKey = `${props.wordWrap}:${columns}:${rowHeight}`;
  const previousLayoutKey = useRef(layoutKey);
  useLayoutEffect(() => {
    if (previousLayoutKey.current === layoutKey) return;
    previousLayoutKey.current = layoutKey;
    const list = listRef.current;
    const top = topLineRef.current;
    if (!list || top === null) return;
    const index = rows.findIndex((row) => row.line.offset === top && row.part === 0);
    if (index < 0) return;
    nav.quiet();
    list.scrollTop = topPadding + index * rowHeight;
    setScrollTop(list.scrollTop);
  }, [layoutKey, rows, rowHeight, nav]);

  // Once the new rows are in the document, move the list where the load wanted it.
  useLayoutEffect(() => {
    if (!nav.applyPendingScroll()) {
      if (listRef.current) setScrollTop(listRef.current.scrollTop);
      return;
    }
    const list = listRef.current;
    if (list) setScrollTop(list.scrollTop);
    requestAnimationFrame(() => {
      const target = listRef.current?.querySelector<HTMLElement>('.log-match--selected');
      if (target && listRef.current) scrollIntoNearest(listRef.current, target);
    });
    // A load asks for its scroll through the model, which bumps the version once its rows are set.
  }, [modelVersion, rows, nav]);

  const topOffset = nav.chunk ? nav.topLineOffset(rows) : 0;
  topLineRef.current = nav.chunk ? topOffset : null;
  useEffect(() => {
    if (navShown) reportPosition(topOffset, false);
  }, [navShown, topOffset, reportPosition]);

  const toggleMatchingLines = () => {
    if (!find.open || goToOpen) {
      setGoToOpen(false);
      filter.show();
      find.show();
      return;
    }
    const pane = rootRef.current?.querySelector('.log-filter');
    const focused = pane?.contains(document.activeElement) ?? false;
    filter.toggle();
    // The focused list is gone with the pane: the editor takes the keys.
    if (!filter.shown && focused) editorRef.current?.focus();
  };

  useImperativeHandle(ref, () => ({
    showFind: (pending) => {
      flushSync(() => find.show());
      const field = rootRef.current?.querySelector<HTMLInputElement>('.log-find__input');
      if (!field) return false;
      field.focus();
      if (pending) {
        if (pending.replaced) flushSync(() => find.setText(pending.text));
        field.setSelectionRange(field.value.length, field.value.length);
        if (pending.search) void find.search(pending.search === 'backward');
      }
      return document.activeElement === field;
    },
    findNext: (backward) => void find.search(backward),
    flush: () => editorRef.current?.flush() ?? Promise.resolve(),
    setSaving: (saving) => editorRef.current?.setSaving(saving),
    focus: () => editorRef.current?.focus() ?? false,
    toggleMatchingLines,
  }));

  const jump = (where: 'start' | 'end') => {
    setFollowing(where === 'end');
    void seekTo(where === 'end' ? infoRef.current.size : 0, where === 'end');
  };

  const seekTo = (target: number, toEnd: boolean): Promise<void> => {
    const seek = (editorRef.current?.seek(target) ?? Promise.resolve()).catch((error: unknown) =>
      report(errorMessage(error)),
    );
    if (toEnd) void nav.loadLines(infoRef.current.size, { atEnd: true });
    else void nav.loadLines(target, { align: true });
    return seek;
  };

  const info = infoRef.current;
  const indexOfByte = useMemo(() => lineByteToIndex(info.encoding), [info.encoding]);
  let fraction: number;
  if (following || (navShown && nav.atLogEnd())) fraction = 1;
  else fraction = (navShown ? topOffset : editorPosition) / Math.max(1, info.size);

  const onRowClick = useCallback(
    (line: LogLine) => {
      editorRef.current?.seek(line.offset).catch((error: unknown) => report(errorMessage(error)));
      setNavShown(false);
    },
    [report],
  );

  const onShowLine = useCallback(
    (offset: number) => {
      // A line shown from the pane is a place to stay at, not the end to follow.
      setFollowing(false);
      editorRef.current?.seek(offset).catch((error: unknown) => report(errorMessage(error)));
      if (navShown) void nav.loadLines(offset, { align: true });
    },
    [report, setFollowing, nav, navShown],
  );

  const toggleMark = () => {
    // The host must hold every edit the editor's position counts before it finds the line there.
    void (editorRef.current?.flush() ?? Promise.resolve())
      .catch(() => undefined)
      .then(() => {
        const serial = ++marksSerial.current.sent;
        // The cursor's line, not the top line that scrolling reports as the position.
        const at = editorRef.current?.cursor() ?? editorPositionRef.current;
        return hostBridge.toggleLogMark(handle, at).then((next) => adoptMarks(next, serial));
      })
      .catch((error: unknown) => report(errorMessage(error)));
  };

  const goToMark = (backward: boolean) => {
    const offsets = marksRef.current.offsets;
    if (offsets.length === 0) {
      showNotice(noMarksNote, shortNoticeMs);
      return;
    }
    const position = editorPositionRef.current;
    // Outside the editor's window the position stands for its line.
    const line = editorRef.current?.lineAt(position) ?? { start: position, end: position + 1 };
    const target = backward ? previousMark(offsets, line) : nextMark(offsets, line);
    if (target !== undefined) onShowLine(target);
  };

  const onListContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    const text = selectedListText(event.currentTarget);
    hostBridge
      .showContextMenu({ editable: false, hasSelection: text !== '', canSelectAll: false, link: false, canSaveLink: false })
      .then((command) => (command === 'copy' ? copyText(text) : undefined))
      .catch((error: unknown) => report(errorMessage(error)));
  };

  const style = {
    fontFamily: logFontFamily,
    fontSize: props.fontSize,
    '--log-gutter-width': `${gutterWidth}px`,
    '--log-top-padding': `${topPadding}px`,
    '--log-text-padding': `${textPadding}px`,
    '--log-global-thumb-height': `${thumbHeight}px`,
  } as CSSProperties;

  const classes = `log-viewer log-viewer--${props.theme}` + (props.wordWrap ? ' log-viewer--wrap' : '');
  return (
    <div
      className={classes}
      style={style}
      ref={rootRef}
      onKeyDownCapture={(event) => {
        // Before Monaco, which takes F2 for renaming, and before the lists.
        if (event.key === 'F2' && !event.altKey && !event.metaKey && !(event.ctrlKey && event.shiftKey)) {
          event.preventDefault();
          event.stopPropagation();
          if (!event.ctrlKey) goToMark(event.shiftKey);
          else if (!event.repeat) toggleMark();
          return;
        }
        // Before Monaco and the fields below, which would take Ctrl+F for their own find.
        if (event.code !== 'KeyF' || !event.ctrlKey || !event.shiftKey || event.altKey || event.metaKey) return;
        event.preventDefault();
        event.stopPropagation();
        if (!event.repeat) toggleMatchingLines();
      }}
    >
      <div className="log-viewer__toolbar">
        <button type="button" className="log-viewer__toggle" onClick={() => setNavShown((shown) => !shown)}>
          {navShown ? 'Hide navigation' : 'Show navigation'}
        </button>
        <button
          type="button"
          className={following ? 'log-viewer__follow log-viewer__follow--on' : 'log-viewer__follow'}
          aria-pressed={following}
          title={following ? 'Showing new lines as they are written; scroll up to stop' : 'Go to the end and show new lines as they are written (Ctrl+End)'}
          onClick={() => (following ? setFollowing(false) : jump('end'))}
        >
          Following
        </button>
        <span className="log-viewer__highlighters-anchor">
          <button
            ref={highlightersButtonRef}
            type="button"
            className={'log-viewer__highlighters' + (highlightersOpen ? ' log-viewer__highlighters--open' : '')}
            aria-label="Highlighters"
            aria-haspopup="dialog"
            aria-expanded={highlightersOpen}
            title="Colour the lines that match your rules, in every log"
            onClick={() => {
              if (highlightersOpen) void highlighterStore.flush();
              setHighlightersOpen((open) => !open);
            }}
          >
            Highlighters
            {highlighters.active.length > 0 && <span className="log-viewer__highlighters-count">{highlighters.active.length}</span>}
          </button>
          {highlightersOpen && (
            <HighlightersPopover
              state={highlighterState}
              anchor={highlightersButtonRef}
              onChange={(rules) => highlighterStore.setRules(rules)}
              onClose={(byKey) => {
                setHighlightersOpen(false);
                // Closing is the end of an edit: no reason to wait for the delay.
                void highlighterStore.flush();
                if (byKey) highlightersButtonRef.current?.focus();
              }}
            />
          )}
        </span>
        {notice !== null ? (
          <span className="log-viewer__notice" role="status">
            {notice}
          </span>
        ) : info.binary ? (
          <span className="log-viewer__notice log-viewer__notice--binary" role="status">
            {binaryNotice}
          </span>
        ) : (
          <span className="log-viewer__note">Select All applies to the current 2 MiB editor window</span>
        )}
      </div>
      {find.open && !goToOpen && (
        <FindBar
          model={find}
          focusRequest={findFocus}
          filterShown={filter.shown}
          onToggleFilter={() => filter.toggle()}
          onCommit={() => filter.setPattern({ text: find.text, regex: find.regex, matchCase: find.matchCase }, true)}
        />
      )}
      {goToOpen && (
        <GoToLineBar
          onGo={async (target) => {
            const go = async (offset: number) => {
              setGoToOpen(false);
              setFollowing(false);
              await seekTo(Math.min(offset, infoRef.current.size), false);
              editorRef.current?.focus();
            };
            try {
              if (target.kind === 'offset') {
                await go(target.offset);
                return null;
              }
              if (target.kind === 'time') {
                const at = await hostBridge.logOffsetOfTime(handle, target.text);
                await go(at.offset);
                if (!at.inOrder) report(notInTimeOrder);
                return null;
              }
              if (unitBytesOf(infoRef.current.encoding) === 2) return 'Line numbers are not counted in UTF-16 logs';
              const at = await hostBridge.logLineOffset(handle, target.line);
              if (!at.known) return 'Lines are still being counted; try again in a moment';
              await go(at.offset);
              return null;
            } catch (error) {
              return errorMessage(error);
            }
          }}
          onClose={() => {
            setGoToOpen(false);
            editorRef.current?.focus();
          }}
        />
      )}
      <div className="log-viewer__body">
        <div className="log-viewer__column" ref={columnRef}>
          {navShown && (
            <NavigationList
              ref={listCallbackRef}
              rows={rows}
              geometry={geometry}
              scrollTop={scrollTop}
              viewportHeight={viewport.height}
              findText={find.query()}
              match={find.match}
              indexOfByte={indexOfByte}
              highlighters={highlighters}
              marks={marks.offsets}
              logSize={info.size}
              onScroll={(event) => {
                const top = event.currentTarget.scrollTop;
                // Scrolling up leaves the end; the list's own loads keep their place and never scroll up from it.
                if (top < scrollTop - 1 && !nav.nearBottom()) setFollowing(false);
                setScrollTop(top);
                nav.onScroll();
              }}
              onWheel={(event) => {
                if (event.deltaY < 0) setFollowing(false);
                nav.onWheel(event.deltaY);
              }}
              onRowClick={onRowClick}
              onContextMenu={onListContextMenu}
            />
          )}
          <LogEditorWindow
            ref={editorRef}
            onFirstWindow={props.onFirstWindow}
            info={info}
            theme={props.theme}
            fontSize={props.fontSize}
            wordWrap={props.wordWrap}
            highlighters={highlighters}
            marks={marks}
            onInfo={(next) => {
              const revised = next.revision !== infoRef.current.revision;
              if (revised) find.newGeneration();
              find.setMatch(null);
              storeInfo(next);
              // The list shows lines from before the edit: read them again where the edit is.
              const chunk = nav.chunk;
              if (revised && chunk && chunk.revision < next.revision) {
                void nav.loadLines(Math.min(editorPositionRef.current, next.size), { align: true });
              }
            }}
            onPosition={(offset) => {
              editorPositionRef.current = offset;
              reportPosition(offset, true);
            }}
            onPendingEdit={() => {
              const pending = { ...infoRef.current, dirty: true };
              infoRef.current = pending;
              latest.current.onInfo(pending);
            }}
            onJump={jump}
            onGoToLine={() => setGoToOpen(true)}
            onFollow={(on) => {
              if (!on) setFollowing(false);
              else if (!followingRef.current) {
                setFollowing(true);
                void nav.loadLines(infoRef.current.size, { atEnd: true });
              }
            }}
            onError={report}
          />
          {filter.shown && (
            <FilteredView
              model={filter}
              rowHeight={rowHeight}
              match={find.match}
              indexOfByte={indexOfByte}
              highlighters={highlighters}
              marks={marks.offsets}
              logSize={info.size}
              marksOnly={marksOnly}
              marked={marked}
              onMarksOnly={setMarksOnly}
              onShowLine={onShowLine}
              onQuickFilter={(word) => {
                setMarksOnly(false);
                find.setPlainText(word);
                filter.setPattern({ text: word, regex: false, matchCase: false }, true);
              }}
              onClose={() => {
                filter.hide();
                editorRef.current?.focus();
              }}
              onContextMenu={onListContextMenu}
            />
          )}
        </div>
        <PositionBar
          size={info.size}
          fraction={fraction}
          topOffset={topOffset}
          onSeekFraction={(f) => {
            setFollowing(f >= 1);
            return seekTo(targetOfFraction(f, infoRef.current.size), f >= 1);
          }}
          matchMap={find.open && find.text !== '' ? find.map : null}
          onMatchNear={(offset) => {
            setFollowing(false);
            void find.search(false, offset);
          }}
          marks={marks.offsets}
          onMark={onShowLine}
          onSeekOffset={(target) => {
            // The bar's End stands for the size it was drawn with; the log may have grown since.
            const toEnd = target >= info.size;
            setFollowing(toEnd);
            void seekTo(toEnd ? Math.max(target, infoRef.current.size) : target, toEnd);
          }}
        />
      </div>
    </div>
  );
}));

/** Scrolls `list` the least needed to show `target`, without touching any other scrolled ancestor. */
function scrollIntoNearest(list: HTMLElement, target: HTMLElement): void {
  const box = list.getBoundingClientRect();
  const rect = target.getBoundingClientRect();
  if (rect.top < box.top) list.scrollTop -= box.top - rect.top;
  else if (rect.bottom > box.bottom) list.scrollTop += rect.bottom - box.bottom;
  if (rect.left < box.left) list.scrollLeft -= box.left - rect.left;
  else if (rect.right > box.right) list.scrollLeft += rect.right - box.right;
}
