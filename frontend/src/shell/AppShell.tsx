// Root component: lays out the window and composes the shell's parts. Each
// part's state, keys and host calls live in a hook of its own (use*.ts in
// this folder); this file only connects them and hands them to the bars
// and panes.
import { useCallback, useEffect, useRef } from 'react';
import type { MarkdownFile } from '../bridge/records';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import { LogViewer, MarkdownEditor, MarkdownPreview, loadPanes } from '../editor/lazyPanes';
import { LogFirstScreen } from '../logs/LogFirstScreen';
import type { LogViewerHandle } from '../logs/LogViewer';
import { OutlinePanel } from '../outline/OutlinePanel';
import { useOutline } from '../outline/useOutline';
import type { MarkdownPreviewHandle } from '../preview/MarkdownPreview';
import { SettingsPanel } from '../settings/SettingsPanel';
import { useUpdateCheck } from '../settings/useUpdateCheck';
import { effectiveViewMode, isLogDocument } from './documents';
import { installMiddleClickGuard } from './middleClick';
import { ResizeHandles } from './ResizeHandles';
import { StatusBar } from './StatusBar';
import { TabStrip } from './TabStrip';
import { TitleBar } from './TitleBar';
import { ExportMenu } from '../export/ExportMenu';
import { useDebouncedPerKey } from './useDebounced';
import { useDocuments } from './useDocuments';
import { useEditorFocus } from './useEditorFocus';
import { useFindCommands } from './useFindCommands';
import { useFocusedPane } from './useFocusedPane';
import { useGlobalShortcuts } from './useGlobalShortcuts';
import { useLogDocument } from './useLogDocument';
import { useMarkdownEdits } from './useMarkdownEdits';
import { usePreferences } from './usePreferences';
import { usePreviewZoom } from './usePreviewZoom';
import { useRecentSession } from './useRecentSession';
import { useRecovery } from './useRecovery';
import { useScrollLines } from './useScrollLines';
import { useSettingsPopover } from './useSettingsPopover';
import { useShellCommands } from './useShellCommands';
import { useStatusMessage } from './useStatusMessage';
import { useWindowStart } from './useWindowStart';
import { useWindowState } from './useWindowState';
import { Workspace } from './Workspace';

export function AppShell() {
  const editorHandle = useRef<MarkdownEditorHandle>(null);
  const logViewerRef = useRef<LogViewerHandle | null>(null);
  const previewRef = useRef<MarkdownPreviewHandle | null>(null);

  const docs = useDocuments(editorHandle, logViewerRef);
  const { lifecycle, documents, active, docsRef, activeIdRef } = docs;
  const { messageFor, setStatus } = useStatusMessage(activeIdRef);
  const prefs = usePreferences();
  const { preferences, setPreferences } = prefs;
  const theme = preferences.theme;
  const activeIsLog = isLogDocument(active);
  const mode = effectiveViewMode(prefs.viewMode, active);

  useWindowState(active, documents, theme);
  const { focusedPane, focusedPaneRef, setFocusedPane } = useFocusedPane(mode);
  const { focusActiveEditor, pendingLogFind } = useEditorFocus(active.id, docsRef, activeIdRef, editorHandle, logViewerRef);
  useEffect(() => installMiddleClickGuard(window), []);
  // The panes are needed whatever the window shows first (a log being opened shows none yet).
  useEffect(() => {
    loadPanes().catch(() => undefined);
  }, []);
  const scroll = useScrollLines(active.id);
  const { journal, flushRecovery } = useRecovery(
    documents,
    docs.currentDocuments,
    docs.models,
    editorHandle,
    logViewerRef,
    setStatus,
  );
  docs.services.current = { setStatus, preferences: () => prefs.preferencesRef.current, flushRecovery };

  const updates = useUpdateCheck(preferences.checkForUpdates, prefs.updatesSetUp);
  const settings = useSettingsPopover(prefs.loaded, updates.panelOpened, focusActiveEditor);
  const zoom = usePreviewZoom(setPreferences);
  const session = useRecentSession(documents, active.id, docsRef, activeIdRef);
  useWindowStart(docs, journal, setStatus, session.setRecent, session.setReady);

  const previewSource = useDebouncedPerKey(activeIsLog ? '' : active.content, active.id, 100);
  const outline = useOutline(
    {
      available: !activeIsLog,
      previewShown: mode !== 'editor',
      text: previewSource,
      activeId: active.id,
      cursorLine: () => {
        const shown = editorHandle.current?.cursor();
        if (shown && shown.documentId === activeIdRef.current) return shown.line;
        return docs.models.cursor(activeIdRef.current)?.line;
      },
    },
    { editor: editorHandle, preview: previewRef },
  );

  const find = useFindCommands(
    docs.activeNow,
    { editor: editorHandle, logViewer: logViewerRef, preview: previewRef },
    pendingLogFind,
    focusActiveEditor,
  );
  const commands = useShellCommands(docs, {
    setViewMode: prefs.setViewMode,
    zoom,
    runFind: find.runFind,
    focusActiveEditor,
    setStatus,
    toggleOutline: outline.toggle,
  });
  useGlobalShortcuts(commands.runCommand, focusedPaneRef, find.takePendingKey);

  const edits = useMarkdownEdits(docsRef, activeIdRef, docs.setDocuments, docs.models, editorHandle);
  const logs = useLogDocument(docsRef, activeIdRef, docs.setDocuments, setStatus);
  const onOpenDocument = useCallback((file: MarkdownFile) => lifecycle.open(file), [lifecycle]);

  // A log the window was started on is still being opened: its pane shows
  // the first lines the host sent with the page rather than a Markdown editor.
  const editorPane = active.opening?.log ? (
    <LogFirstScreen
      handle={null}
      lines={active.opening.lines ?? []}
      size={0}
      theme={theme}
      fontSize={preferences.fontSize}
      wordWrap={preferences.wordWrap}
    />
  ) : activeIsLog && active.log ? (
    <LogViewer
      key={active.id}
      ref={logViewerRef}
      info={active.log}
      theme={theme}
      fontSize={preferences.fontSize}
      wordWrap={preferences.wordWrap}
      onInfo={logs.onLogInfo}
      onPosition={logs.onLogPosition}
      onError={setStatus}
    />
  ) : (
    <MarkdownEditor
      ref={editorHandle}
      documentId={active.id}
      models={docs.models}
      value={active.content}
      onChange={edits.onEditorChange}
      onScrollLine={scroll.setEditorTopLine}
      revealLine={preferences.previewSync ? scroll.previewLine : undefined}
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
      sourceLine={scroll.editorTopLine}
      onSourceLine={scroll.setPreviewLine}
      onToggleTask={edits.onToggleTask}
      onOpenDocument={onOpenDocument}
      onError={setStatus}
      syncEnabled={preferences.previewSync}
      theme={theme}
      zoom={preferences.previewZoom}
      onHeadings={outline.onHeadings}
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
        canCancelSave={docs.runningSave !== null}
        settingsOpen={settings.open}
        onOpen={() => void lifecycle.openCommand()}
        recent={session.recent}
        onOpenRecent={commands.openRecent}
        onSave={() => commands.saveActive(false)}
        onSaveAs={() => commands.saveActive(true)}
        onCancelSave={docs.cancelRunningSave}
        onToggleSettings={settings.toggle}
        exportMenu={
          <ExportMenu
            available={!activeIsLog && !active.opening?.log}
            current={() => {
              docs.currentDocuments();
              const doc = docs.activeNow();
              return isLogDocument(doc) ? null : doc;
            }}
            setStatus={setStatus}
          />
        }
      />
      {settings.open && (
        <SettingsPanel
          preferences={preferences}
          onChange={(change) => setPreferences((prefs) => ({ ...prefs, ...change }))}
          version={prefs.version}
          update={updates.state}
          onVersionClick={updates.onVersionClick}
        />
      )}
      <TabStrip
        documents={documents}
        activeId={active.id}
        mode={mode}
        onActivate={docs.activate}
        onClose={commands.closeTab}
        onNew={() => lifecycle.newDocument()}
        onViewMode={(next) => {
          if (next === 'editor') setFocusedPane('editor');
          if (next === 'preview') setFocusedPane('preview');
          commands.setViewModeFor(next);
        }}
        outlineOpen={outline.open}
        onOutline={outline.toggle}
      />
      {outline.open && (
        <OutlinePanel headings={outline.headings} current={outline.current} onJump={outline.jump} onClose={outline.close} />
      )}
      <Workspace
        mode={mode}
        split={prefs.split}
        onSplit={prefs.setSplit}
        onFocusPane={setFocusedPane}
        editor={editorPane}
        preview={previewPane}
      />
      <StatusBar
        message={messageFor(active.id)}
        active={active}
        logPosition={logs.positionOf(active.id)}
        onEncoding={logs.onLogEncoding}
      />
    </div>
  );
}
