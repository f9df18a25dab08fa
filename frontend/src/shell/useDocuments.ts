// The open documents and the active one, the lifecycle that opens, saves and
// closes them, and the editor models that hold their text. The lifecycle is
// made once, before the first render, and reaches the shell's other parts
// through `services`, which the shell points at them on every render.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { hostBridge } from '../bridge/hostBridge';
import type { Preferences } from '../bridge/records';
import type { MarkdownEditorHandle } from '../editor/MarkdownEditor';
import { DocumentModels } from '../editor/documentModels';
import type { LogViewerHandle } from '../logs/LogViewer';
import { DocumentLifecycle, type RunningLogSave } from './documentLifecycle';
import { defaultPreferences, startDocument, startFileOf, type EditorDocument } from './documents';

export interface DocumentServices {
  setStatus(message: string, docId?: string): void;
  preferences(): Preferences;
  flushRecovery(): Promise<void>;
}

export type DocumentUpdate = (docs: EditorDocument[]) => EditorDocument[];

export function useDocuments(
  editorHandle: RefObject<MarkdownEditorHandle | null>,
  logViewerRef: RefObject<LogViewerHandle | null>,
) {
  const services = useRef<DocumentServices>({
    setStatus: () => undefined,
    preferences: () => defaultPreferences,
    flushRecovery: () => Promise.resolve(),
  });
  const lifecycleRef = useRef<DocumentLifecycle | null>(null);
  const docsRef = useRef<EditorDocument[]>([]);
  const activeIdRef = useRef('');
  const mountedRef = useRef(false);
  const [runningSave, setRunningSave] = useState<RunningLogSave | null>(null);

  // Late-bound so that the lifecycle, made once before the first render, always reaches the current setters.
  const setDocumentsRef = useRef<(update: DocumentUpdate) => void>(() => undefined);
  const activateRef = useRef<(id: string) => void>(() => undefined);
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
      preferences: () => services.current.preferences(),
      setStatus: (message, docId) => services.current.setStatus(message, docId),
      setRunningSave: (save) => setRunningSave((current) => (typeof save === 'function' ? save(current) : save)),
      activeLogViewer: () => logViewerRef.current,
      mounted: () => mountedRef.current,
      flushRecovery: () => services.current.flushRecovery(),
    });
    lifecycleRef.current = lifecycle;
    // Named after the file the window was started on, if any, so that the
    // first frame does not show an untitled document that is replaced a moment later.
    const first = startDocument(lifecycle.counter, startFileOf(window.__tavloStartFile));
    docsRef.current = [first];
    activeIdRef.current = first.id;
  }
  const lifecycle = lifecycleRef.current;

  const [documents, setDocumentsState] = useState<EditorDocument[]>(() => docsRef.current);
  const [activeId, setActiveIdState] = useState(() => activeIdRef.current);
  const models = useRef<DocumentModels | null>(null);
  models.current ??= new DocumentModels();

  const setDocuments = useCallback((update: DocumentUpdate) => {
    docsRef.current = update(docsRef.current);
    setDocumentsState(docsRef.current);
  }, []);
  const activate = useCallback((id: string) => {
    activeIdRef.current = id;
    setActiveIdState(id);
  }, []);
  setDocumentsRef.current = setDocuments;
  activateRef.current = activate;

  /** The active document as of now, between renders too. */
  const activeNow = useCallback(
    () => docsRef.current.find((d) => d.id === activeIdRef.current) ?? docsRef.current[0],
    [],
  );
  /** The documents with the editor's last keys taken in. */
  const currentDocuments = useCallback(() => {
    editorHandle.current?.flush();
    return docsRef.current;
  }, [editorHandle]);

  // Models of closed documents go with them.
  const openIds = documents.map((d) => d.id).join(' ');
  useEffect(() => {
    models.current?.keepOnly(openIds.split(' '));
  }, [openIds]);
  useEffect(() => () => models.current?.disposeAll(), []);

  /** Stops the log save in progress, if any (the title bar's cancel button). */
  const cancelRunningSave = useCallback(() => {
    if (runningSave) void hostBridge.cancelLogSave(runningSave.handle, runningSave.job);
  }, [runningSave]);

  const active = documents.find((d) => d.id === activeId) ?? documents[0] ?? docsRef.current[0];
  return {
    lifecycle,
    documents,
    active,
    docsRef,
    activeIdRef,
    mountedRef,
    setDocuments,
    activate,
    activeNow,
    currentDocuments,
    models: models.current,
    runningSave,
    cancelRunningSave,
    services,
  };
}

export type Documents = ReturnType<typeof useDocuments>;
