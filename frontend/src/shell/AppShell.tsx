// Root component: owns the document list, the view state and the status
// line, and wires the host's events and the global shortcuts to them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, hostBridge, setMenuTheme } from '../bridge/hostBridge';
import type { DropItem, LogEncoding, LogInfo, MarkdownFile, Preferences, ThemeName, ViewMode } from '../bridge/records';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import { LogViewer, MarkdownEditor, MarkdownPreview } from '../editor/lazyPanes';
import { DocumentModels } from '../editor/documentModels';
import { toggleTaskOfDocument } from '../editor/taskToggle';
import { DocumentLifecycle, type RunningLogSave, type ShellAccess } from './documentLifecycle';
import {
  defaultPreferences,
  effectiveViewMode,
  isDirty,
  isLogDocument,
  normalizePreferences,
  windowTitle,
  type EditorDocument,
} from './documents';
import type { LogViewerHandle } from '../logs/LogViewer';
import type { MarkdownPreviewHandle } from '../preview/MarkdownPreview';
import { applyFindKey, emptyPendingFind, type PendingFind } from '../logs/pendingFind';
import { installMiddleClickGuard } from './middleClick';
import { SettingsPanel } from '../settings/SettingsPanel';
import { useUpdateCheck } from '../settings/useUpdateCheck';
import { ResizeHandles } from './ResizeHandles';
import { ignoresAutoRepeat, resolveShortcut, type FocusedPane, type ShortcutCommand } from './shortcuts';
import { StatusBar } from './StatusBar';
import { TabStrip } from './TabStrip';
import { TitleBar } from './TitleBar';
import { useDebouncedPerKey } from './useDebounced';
import { newPaths, sessionOf, withRecent } from './session';
import { recoveredMessage, restoreRecovered } from '../recovery/restore';
import { useRecoveryJournal } from '../recovery/useRecoveryJournal';
import { Workspace } from './Workspace';
import { zoomAfterKey, zoomAfterWheel } from './zoom';

export function AppShell() {
  const lifecycleRef = useRef<DocumentLifecycle | null>(null);
  const logViewerRef = useRef<LogViewerHandle | null>(null);
  const previewRef = useRef<MarkdownPreviewHandle | null>(null);
  // Ctrl+F on a log whose viewer is not there yet: the keys for its find bar wait here.
  const pendingFindRef = useRef<{ docId: string; find: PendingFind } | null>(null);
  const editorHandle = useRef<MarkdownEditorHandle>(null);
  const docsRef = useRef<EditorDocument[]>([]);
  const activeIdRef = useRef('');
  const mountedRef = useRef(false);

  // Late-bound so that the lifecycle, made once before the first render, always reaches the current setters.
  const setDocumentsRef = useRef<(update: (docs: EditorDocument[]) => EditorDocument[]) => void>(() => undefined);
  const activateRef = useRef<(id: string) => void>(() => undefined);
  const setStatusRef = useRef<(message: string, docId?: string) => void>(() => undefined);
  const setRunningSaveRef = useRef<ShellAccess['setRunningSave']>(() => undefined);
  const preferencesRef = useRef<Preferences>(defaultPreferences);
  const flushRecoveryRef = useRef<() => Promise<void>>(() => Promise.resolve());
  if (lifecycleRef.current === null) {
    const lifecycle = new DocumentLifecycle({
      // The editor reports typing a frame late; whatever reads documents first takes in what is waiting.
      documents: () => {
        editorHandle.current?.flush();
        return docsRef.current;
      },
      setDocuments: (update) => setDocumentsRef.current(update),
      activeId: () => activeIdRef.current,
      activate: (id) => activateRef.current(id),
      preferences: () => preferencesRef.current,
      setStatus: (message, docId) => setStatusRef.current(message, docId),
      setRunningSave: (save) => setRunningSaveRef.current(save),
      activeLogViewer: () => logViewerRef.current,
      mounted: () => mountedRef.current,
      flushRecovery: () => flushRecoveryRef.current(),
    });
    lifecycleRef.current = lifecycle;
    const first = lifecycle.counter.newDocument();
    docsRef.current = [first];
    activeIdRef.current = first.id;
  }
  const lifecycle = lifecycleRef.current;

  const [documents, setDocumentsState] = useState<EditorDocument[]>(() => docsRef.current);
  const [activeId, setActiveIdState] = useState(() => activeIdRef.current);
  const [viewMode, setViewMode] = useState<ViewMode>('split');
  const [split, setSplit] = useState(50);
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  const [preferencesLoaded, setPreferencesLoaded] = useState(false);
  const [updatesSetUp, setUpdatesSetUp] = useState(true);
  // The preferences as the settings file holds them (JSON), once known.
  const savedPreferences = useRef<string | null>(null);
  const [version, setVersion] = useState('');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [editorTopLine, setEditorTopLine] = useState(1);
  const [previewLine, setPreviewLine] = useState<number | undefined>(undefined);
  // A message belongs to the document it is about; other tabs do not show it.
  const [statusMessage, setStatusMessage] = useState<{ id: string; text: string }>({ id: '', text: '' });
  const [runningSave, setRunningSaveState] = useState<RunningLogSave | null>(null);
  const [logPosition, setLogPosition] = useState<{ id: string; offset: number } | null>(null);
  const [focusedPane, setFocusedPaneState] = useState<FocusedPane>('editor');
  const [recent, setRecent] = useState<string[]>([]);
  const [sessionReady, setSessionReady] = useState(false);

  preferencesRef.current = preferences;
  const focusedPaneRef = useRef<FocusedPane>('editor');
  const chordRef = useRef(false);
  const documentModels = useRef<DocumentModels | null>(null);
  documentModels.current ??= new DocumentModels();

  const setDocuments = useCallback((update: (docs: EditorDocument[]) => EditorDocument[]) => {
    docsRef.current = update(docsRef.current);
    setDocumentsState(docsRef.current);
  }, []);
  const activate = useCallback((id: string) => {
    activeIdRef.current = id;
    setActiveIdState(id);
  }, []);
  const setStatus = useCallback(
    (message: string, docId?: string) => setStatusMessage({ id: docId ?? activeIdRef.current, text: message }),
    [],
  );
  setDocumentsRef.current = setDocuments;
  activateRef.current = activate;
  setStatusRef.current = setStatus;
  setRunningSaveRef.current = (save) =>
    setRunningSaveState((current) => (typeof save === 'function' ? save(current) : save));


  const active = documents.find((d) => d.id === activeId) ?? documents[0] ?? docsRef.current[0];
  const activeIsLog = isLogDocument(active);
  const mode = effectiveViewMode(viewMode, active);
  const theme: ThemeName = preferences.theme;
  useEffect(() => setMenuTheme(theme), [theme]);

  // The browser's own find stays off (its flag starts false on the host): it
  // would search the whole window, tabs, status bar and editor included. Over
  // the preview, Ctrl+F and F3 open the preview's own find bar.
  const setFocusedPane = useCallback((pane: FocusedPane) => {
    focusedPaneRef.current = pane;
    setFocusedPaneState(pane);
  }, []);

  useEffect(() => {
    if (mode === 'editor') setFocusedPane('editor');
    else if (mode === 'preview') setFocusedPane('preview');
  }, [mode, setFocusedPane]);

  // Models of closed documents go with them.
  const openIds = documents.map((d) => d.id).join(' ');
  useEffect(() => {
    documentModels.current?.keepOnly(openIds.split(' '));
  }, [openIds]);
  useEffect(() => () => documentModels.current?.disposeAll(), []);

  // Keys go to the document that becomes active (at start, after "+", a tab click or a close),
  // unless the user is typing in a field of the page.
  // The editors arrive a moment after the shell's first paint: until one can take the keys, try again on the
  // next frames, but only while nothing else has the focus (the user may have clicked somewhere meanwhile).
  const focusActiveEditor = useCallback(() => {
    let frames = 0;
    const attempt = () => {
      const focused = document.activeElement;
      const current = docsRef.current.find((d) => d.id === activeIdRef.current);
      const pending = pendingFindRef.current;
      // A find asked for with Ctrl+F takes the focus from wherever it is.
      const finding = pending !== null && pending.docId === current?.id;
      if (!finding && inPageField(focused)) return;
      if (!finding && frames > 0 && focused !== null && focused !== document.body) return;
      let done: boolean | undefined;
      if (finding && current && isLogDocument(current)) {
        done = logViewerRef.current?.showFind(pending.find);
        if (done === true) pendingFindRef.current = null;
      } else if (current && isLogDocument(current)) done = logViewerRef.current?.focus();
      else done = editorHandle.current?.focus();
      if (done !== true && ++frames < 600) window.requestAnimationFrame(attempt);
    };
    window.requestAnimationFrame(attempt);
  }, []);
  useEffect(() => {
    if (pendingFindRef.current?.docId !== active.id) pendingFindRef.current = null;
    focusActiveEditor();
  }, [active.id, focusActiveEditor]);

  useEffect(() => installMiddleClickGuard(window), []);

  // Scroll positions belong to one document.
  useEffect(() => {
    setEditorTopLine(1);
    setPreviewLine(undefined);
  }, [active.id]);

  const title = windowTitle(active);
  useEffect(() => {
    document.title = title;
  }, [title]);

  // Unsaved work goes to the host's recovery journal as it changes.
  const currentDocuments = useCallback(() => {
    editorHandle.current?.flush();
    return docsRef.current;
  }, []);
  const cursorOf = useCallback((id: string) => {
    const shown = editorHandle.current?.cursor();
    if (shown && shown.documentId === id) return { line: shown.line, column: shown.column };
    return documentModels.current?.cursor(id);
  }, []);
  const flushLogEdits = useCallback(() => logViewerRef.current?.flush() ?? Promise.resolve(), []);
  const journal = useRecoveryJournal(documents, currentDocuments, flushLogEdits, cursorOf, setStatus);
  flushRecoveryRef.current = () => {
    journal.observe(currentDocuments());
    return journal.flush();
  };

  // Dirty flag for the host's close question; sent once at start and on every change.
  const anyDirty = documents.some(isDirty);
  useEffect(() => {
    void hostBridge.setDirty(anyDirty);
  }, [anyDirty]);

  // Version and preferences.
  useEffect(() => {
    hostBridge.version().then(setVersion, () => undefined);
    hostBridge
      .getPreferences()
      .then((loaded) => {
        const prefs = normalizePreferences(loaded);
        setUpdatesSetUp(loaded.updatesSetUp !== false);
        savedPreferences.current = JSON.stringify({ ...prefs, viewMode: prefs.viewMode, split: prefs.split });
        setPreferences(prefs);
        setViewMode(prefs.viewMode);
        setSplit(prefs.split);
        setSettledSplit(prefs.split);
      })
      .catch(() => undefined)
      .finally(() => setPreferencesLoaded(true));
  }, []);

  // The split is saved only once it has rested for 300 ms: a moving splitter changes it constantly.
  const [settledSplit, setSettledSplit] = useState(50);
  useEffect(() => {
    const timer = window.setTimeout(() => setSettledSplit(split), 300);
    return () => window.clearTimeout(timer);
  }, [split]);

  // Every change is saved once the preferences were loaded. A record equal to
  // the one loaded or last saved is not written again: a start alone leaves
  // the settings file as it was.
  useEffect(() => {
    if (!preferencesLoaded) return;
    const record = { ...preferences, viewMode, split: settledSplit };
    const text = JSON.stringify(record);
    if (text === savedPreferences.current) return;
    savedPreferences.current = text;
    void hostBridge.savePreferences(record);
  }, [preferences, viewMode, settledSplit, preferencesLoaded]);

  const updates = useUpdateCheck(preferences.checkForUpdates, updatesSetUp);
  const { panelOpened } = updates;
  useEffect(() => {
    if (settingsOpen && preferencesLoaded) panelOpened();
  }, [settingsOpen, preferencesLoaded, panelOpened]);

  // Escape closes the panel and gives the focus back to where it was before the panel opened.
  const focusBeforeSettings = useRef<Element | null>(null);
  // Pressing the settings button focuses the button itself; where the user worked is the last focus outside the bar.
  useEffect(() => {
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && !target.closest('.titlebar, .settings-popover')) focusBeforeSettings.current = target;
    };
    window.addEventListener('focusin', onFocusIn, true);
    return () => window.removeEventListener('focusin', onFocusIn, true);
  }, []);
  useEffect(() => {
    if (!settingsOpen) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      setSettingsOpen(false);
      const previous = focusBeforeSettings.current;
      if (previous instanceof HTMLElement && previous.isConnected && previous !== document.body) previous.focus();
      else focusActiveEditor();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [settingsOpen, focusActiveEditor]);

  // A press outside the panel and its button closes the panel, before anything else sees the press.
  useEffect(() => {
    if (!settingsOpen) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest('.settings-popover, .titlebar__control--settings')) setSettingsOpen(false);
    };
    window.addEventListener('pointerdown', onPointerDown, true);
    return () => window.removeEventListener('pointerdown', onPointerDown, true);
  }, [settingsOpen]);

  // Ctrl+wheel never zooms the page; over the preview it zooms the preview.
  useEffect(() => {
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest('.markdown-preview')) return;
      setPreferences((prefs) => {
        const zoom = zoomAfterWheel(prefs.previewZoom, event.deltaY);
        return zoom === prefs.previewZoom ? prefs : { ...prefs, previewZoom: zoom };
      });
    };
    window.addEventListener('wheel', onWheel, { passive: false });
    return () => window.removeEventListener('wheel', onWheel);
  }, []);

  // Initial document, drops, save-before-close and the external-change poll.
  useEffect(() => {
    mountedRef.current = true;
    void (async () => {
      const hadInitial = await lifecycle.openInitial();
      // What a window that ended without closing left unsaved comes first.
      const recovered = mountedRef.current
        ? await restoreRecovered({
            counter: lifecycle.counter,
            entries: () => hostBridge.recoveredDocuments(),
            readFile: (path) => hostBridge.readFile(path),
            documents: () => docsRef.current,
            setDocuments,
            startAt: (id, position) => documentModels.current?.startAt(id, position),
            adopt: (doc, key, tab) => journal.adopt(doc, key, tab),
            discard: (key) => void hostBridge.dropRecoveredDocument(key).catch(() => undefined),
          })
        : [];
      // Logs whose edits an ended window kept: opening one puts its edits back.
      const logs = mountedRef.current ? await hostBridge.recoveredLogs().catch(() => []) : [];
      for (const path of logs) {
        await lifecycle.openPath(path);
        const doc = docsRef.current.find((d) => d.path === path);
        if (doc?.recovered) recovered.push(doc);
      }
      const firstRecovered = recovered[0]?.id;
      if (firstRecovered) {
        activate(firstRecovered);
        setStatus(recoveredMessage(recovered.length), firstRecovered);
      }
      const session = await hostBridge.getSession().catch(() => null);
      if (session && mountedRef.current) {
        setRecent(session.recent);
        // The last session comes back only when the window was not started on a file.
        if (!hadInitial && session.documents.length > 0) {
          let first = firstRecovered === undefined;
          for (const path of session.documents) {
            if (await lifecycle.openPath(path, first)) first = false;
          }
          const active = docsRef.current.find((d) => d.path === session.documents[session.active]);
          if (active && !firstRecovered) activate(active.id);
        }
      }
      // Recovered work is what the user must see first.
      if (firstRecovered && mountedRef.current) activate(firstRecovered);
      if (mountedRef.current) setSessionReady(true);
    })();

    const onDrop = (event: CustomEvent<DropItem>) => lifecycle.handleDrop(event.detail);
    window.addEventListener('tavlo-drop', onDrop);
    window.__tavloDropHandlerReady = true;
    const queued = window.__tavloDropQueue;
    if (Array.isArray(queued)) {
      for (const item of queued.splice(0, queued.length)) lifecycle.handleDrop(item);
    }
    void hostBridge.reportRuntimeEvent('react-ready', `url=${window.location.href} stylesheets=${document.styleSheets.length}`);

    const onSaveAndClose = () => {
      lifecycle.saveAndClose().catch((error: unknown) => setStatus(errorMessage(error)));
    };
    window.addEventListener('tavlo-save-and-close', onSaveAndClose);
    const poll = window.setInterval(() => lifecycle.pollExternalChanges(), 1800);
    return () => {
      mountedRef.current = false;
      window.__tavloDropHandlerReady = false;
      window.removeEventListener('tavlo-drop', onDrop);
      window.removeEventListener('tavlo-save-and-close', onSaveAndClose);
      window.clearInterval(poll);
    };
  }, [lifecycle, setStatus, activate, setDocuments, journal]);

  // Files opened or saved under a new name join the recent list; the session is
  // saved once the last one was restored, so a start never overwrites it with less.
  const knownPaths = useRef<Set<string>>(new Set());
  const openPaths = documents.map((d) => d.path).join('\n');
  useEffect(() => {
    if (!sessionReady) return;
    const added = newPaths(knownPaths.current, docsRef.current);
    knownPaths.current = new Set(openPaths.split('\n').filter((p) => p !== ''));
    if (added.length > 0) setRecent((recent) => withRecent(recent, added));
  }, [openPaths, sessionReady]);
  useEffect(() => {
    if (!sessionReady) return;
    const timer = window.setTimeout(() => {
      void hostBridge.saveSession(sessionOf(docsRef.current, activeIdRef.current, recent)).catch(() => undefined);
    }, 300);
    return () => window.clearTimeout(timer);
  }, [openPaths, activeId, recent, sessionReady]);

  const openRecent = useCallback(
    (path: string) => {
      void lifecycle.openPath(path);
    },
    [lifecycle],
  );

  const closeTab = useCallback(
    (id: string) => {
      lifecycle
        .close(id)
        .then(focusActiveEditor)
        .catch((error: unknown) => setStatus(errorMessage(error)));
    },
    [lifecycle, setStatus, focusActiveEditor],
  );

  const saveActive = useCallback(
    (saveAs: boolean) => {
      const id = (docsRef.current.find((d) => d.id === activeIdRef.current) ?? docsRef.current[0]).id;
      void lifecycle.save(id, saveAs);
    },
    [lifecycle],
  );

  const setViewModeFor = useCallback((next: ViewMode) => {
    const current = docsRef.current.find((d) => d.id === activeIdRef.current) ?? docsRef.current[0];
    if (current && isLogDocument(current) && next !== 'editor') return;
    setViewMode(next);
  }, []);

  const runCommand = useCallback(
    (command: ShortcutCommand) => {
      const current = docsRef.current.find((d) => d.id === activeIdRef.current) ?? docsRef.current[0];
      const log = isLogDocument(current);
      const editor = () => {
        if (!editorHandle.current) throw new Error('Monaco action is not registered: actions.find');
        return editorHandle.current;
      };
      switch (command) {
        case 'new-document':
          lifecycle.newDocument();
          break;
        case 'next-tab':
        case 'previous-tab': {
          const docs = docsRef.current;
          const at = docs.findIndex((d) => d.id === activeIdRef.current);
          const step = command === 'next-tab' ? 1 : -1;
          if (docs.length > 1) activate(docs[(at + step + docs.length) % docs.length].id);
          break;
        }
        case 'close-tab':
          closeTab(activeIdRef.current);
          break;
        case 'zoom-in':
        case 'zoom-out':
        case 'zoom-reset':
          setPreferences((prefs) => {
            const zoom = zoomAfterKey(prefs.previewZoom, command);
            return zoom === prefs.previewZoom ? prefs : { ...prefs, previewZoom: zoom };
          });
          break;
        case 'open-document':
          void lifecycle.openCommand();
          break;
        case 'save':
        case 'save-as':
          saveActive(command === 'save-as');
          break;
        case 'show-split':
          setViewModeFor('split');
          break;
        case 'show-preview':
          setViewModeFor('preview');
          break;
        case 'monaco-find':
        case 'monaco-replace':
          // Logs have a find bar of their own and no replace.
          if (log) {
            if (command === 'monaco-find' && logViewerRef.current?.showFind() !== true) {
              // The viewer is still being made: hold the keys for its find bar until it can take them.
              pendingFindRef.current = { docId: activeIdRef.current, find: emptyPendingFind() };
              focusActiveEditor();
            }
          } else editor().showFind(command === 'monaco-replace');
          break;
        case 'monaco-find-next':
        case 'monaco-find-previous':
          if (log) logViewerRef.current?.findNext(command === 'monaco-find-previous');
          else editor().findNext(command === 'monaco-find-previous');
          break;
        case 'preview-find':
          if (!log) previewRef.current?.showFind();
          break;
        case 'preview-find-next':
        case 'preview-find-previous':
          if (!log) previewRef.current?.findNext(command === 'preview-find-previous');
          break;
      }
    },
    [lifecycle, saveActive, setViewModeFor, activate, closeTab, focusActiveEditor],
  );

  // Global shortcuts, ahead of every element.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      const pending = pendingFindRef.current;
      if (pending && !target?.closest('.log-find')) {
        const taken = applyFindKey(pending.find, event);
        if (taken !== 'pass') {
          event.preventDefault();
          event.stopPropagation();
          if (taken === 'cancel') pendingFindRef.current = null;
          return;
        }
      }
      if (target?.closest('.settings-popover') && ['KeyF', 'KeyH', 'F3'].includes(event.code)) return;
      const result = resolveShortcut(event, focusedPaneRef.current, chordRef.current);
      chordRef.current = result.chordPending;
      if (result.cancel) {
        event.preventDefault();
        event.stopPropagation();
      }
      if (result.command === null) return;
      if (event.repeat && ignoresAutoRepeat(result.command)) return;
      runCommand(result.command);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [runCommand]);

  const onEditorChange = useCallback(
    (text: string, id: string) => {
      setDocuments((docs) => docs.map((d) => (d.id === id ? { ...d, content: text } : d)));
    },
    [setDocuments],
  );
  // A task ticked in the preview is an edit of the active document. The editor makes it when it is
  // there, keeping its cursor and selection; with the preview alone the document's model takes it,
  // and the new text is reported here as the editor would report typing.
  const onToggleTask = useCallback(
    (line: number, shownChecked: boolean) => {
      const id = activeIdRef.current;
      if (editorHandle.current) {
        editorHandle.current.toggleTask(id, line, shownChecked);
        return;
      }
      const doc = docsRef.current.find((d) => d.id === id);
      if (!doc || isLogDocument(doc) || !documentModels.current) return;
      const text = toggleTaskOfDocument(documentModels.current, id, doc.content, line, shownChecked);
      if (text !== undefined) onEditorChange(text, id);
    },
    [onEditorChange],
  );
  // A log's description follows every edit, save and outside change; the document keeps the latest.
  const onLogInfo = useCallback(
    (info: LogInfo) =>
      setDocuments((docs) =>
        docs.map((d) =>
          d.log?.handle === info.handle ? { ...d, log: info, path: info.path, name: info.name, modifiedNs: info.modifiedNs } : d,
        ),
      ),
    [setDocuments],
  );
  const onLogPosition = useCallback(
    (offset: number) => setLogPosition({ id: activeIdRef.current, offset }),
    [],
  );
  const onOpenDocument = useCallback((file: MarkdownFile) => lifecycle.open(file), [lifecycle]);
  const onLogEncoding = useCallback(
    (encoding: LogEncoding) => {
      const handle = docsRef.current.find((d) => d.id === activeIdRef.current)?.log?.handle;
      if (handle === undefined) return;
      hostBridge.setLogEncoding(handle, encoding).then(onLogInfo, (error: unknown) => setStatus(errorMessage(error)));
    },
    [onLogInfo, setStatus],
  );


  const previewSource = useDebouncedPerKey(activeIsLog ? '' : active.content, active.id, 100);
  const currentLogPosition = logPosition && logPosition.id === active.id ? logPosition.offset : 0;

  const editorPane = activeIsLog && active.log ? (
    <LogViewer
      key={active.id}
      ref={logViewerRef}
      info={active.log}
      theme={theme}
      fontSize={preferences.fontSize}
      wordWrap={preferences.wordWrap}
      onInfo={onLogInfo}
      onPosition={onLogPosition}
      onError={setStatus}
    />
  ) : (
    <MarkdownEditor
      ref={editorHandle}
      documentId={active.id}
      models={documentModels.current}
      value={active.content}
      onChange={onEditorChange}
      onScrollLine={setEditorTopLine}
      revealLine={preferences.previewSync ? previewLine : undefined}
      theme={theme}
      fontSize={preferences.fontSize}
      wordWrap={preferences.wordWrap}
      language="markdown"
    />
  );
  const previewPane = activeIsLog ? null : (
    <MarkdownPreview
      ref={previewRef}
      source={previewSource}
      documentPath={active.path}
      sourceLine={editorTopLine}
      onSourceLine={setPreviewLine}
      onToggleTask={onToggleTask}
      onOpenDocument={onOpenDocument}
      onError={setStatus}
      syncEnabled={preferences.previewSync}
      theme={theme}
      zoom={preferences.previewZoom}
    />
  );

  return (
    <div
      className={`window-root theme-${theme}`}
      data-focused-pane={focusedPane}
      onDragEnter={(event) => {
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
      }}
      onDragOver={(event) => {
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(event) => {
        // The host's script takes drops first and cancels them; this is the fallback.
        if (event.defaultPrevented) return;
        event.preventDefault();
        void lifecycle.handleDroppedFiles([...event.dataTransfer.files]);
      }}
    >
      <ResizeHandles />
      <TitleBar
        canCancelSave={runningSave !== null}
        settingsOpen={settingsOpen}
        onOpen={() => void lifecycle.openCommand()}
        recent={recent}
        onOpenRecent={openRecent}
        onSave={() => saveActive(false)}
        onSaveAs={() => saveActive(true)}
        onCancelSave={() => {
          if (runningSave) void hostBridge.cancelLogSave(runningSave.handle, runningSave.job);
        }}
        onToggleSettings={() => setSettingsOpen((open) => !open)}
      />
      {settingsOpen && (
        <SettingsPanel
          preferences={preferences}
          onChange={(change) => setPreferences((prefs) => ({ ...prefs, ...change }))}
          version={version}
          update={updates.state}
          onVersionClick={updates.onVersionClick}
        />
      )}
      <TabStrip
        documents={documents}
        activeId={active.id}
        mode={mode}
        onActivate={activate}
        onClose={closeTab}
        onNew={() => lifecycle.newDocument()}
        onViewMode={(next) => {
          if (next === 'editor') setFocusedPane('editor');
          if (next === 'preview') setFocusedPane('preview');
          setViewModeFor(next);
        }}
      />
      <Workspace
        mode={mode}
        split={split}
        onSplit={setSplit}
        onFocusPane={setFocusedPane}
        editor={editorPane}
        preview={previewPane}
      />
      <StatusBar
        message={statusMessage.id === active.id ? statusMessage.text : ''}
        active={active}
        logPosition={currentLogPosition}
        onEncoding={onLogEncoding}
      />
    </div>
  );
}

/** Whether the focus is in a field of the page (not in an editor's own text area). */
function inPageField(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element.closest('.monaco-editor')) return false;
  return element.matches('input, textarea, select, [contenteditable="true"]');
}
