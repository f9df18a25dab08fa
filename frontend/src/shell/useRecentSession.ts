// Files opened or saved under a new name join the recent list; the open
// files are saved as the session. The session is saved only once the last
// one was restored (`ready`), so a start never overwrites it with less.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { hostBridge } from '../bridge/hostBridge';
import type { EditorDocument } from './documents';
import { newPaths, sessionOf, withRecent } from './session';

export function useRecentSession(
  documents: readonly EditorDocument[],
  activeId: string,
  docsRef: RefObject<EditorDocument[]>,
  activeIdRef: RefObject<string>,
) {
  const [recent, setRecent] = useState<string[]>([]);
  const [ready, setReady] = useState(false);

  const knownPaths = useRef<Set<string>>(new Set());
  const openPaths = documents.map((d) => d.path).join('\n');
  useEffect(() => {
    if (!ready) return;
    const added = newPaths(knownPaths.current, docsRef.current);
    knownPaths.current = new Set(openPaths.split('\n').filter((p) => p !== ''));
    if (added.length > 0) setRecent((recent) => withRecent(recent, added));
  }, [openPaths, ready, docsRef]);
  useEffect(() => {
    if (!ready) return;
    const timer = window.setTimeout(() => {
      void hostBridge.saveSession(sessionOf(docsRef.current, activeIdRef.current, recent)).catch(() => undefined);
    }, 300);
    return () => window.clearTimeout(timer);
  }, [openPaths, activeId, recent, ready, docsRef, activeIdRef]);

  return { recent, setRecent, setReady };
}
