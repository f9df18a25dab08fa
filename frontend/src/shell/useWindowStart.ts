// What the window opens with and what the host sends it afterwards: the file
// it was started on, work an ended window left unsaved, the last session;
// then dropped files, the close button's "save and close" and the poll for
// files changed outside.
import { useEffect } from 'react';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { DropItem } from '../bridge/records';
import type { RecoveryJournal } from '../recovery/recoveryJournal';
import { recoveredMessage, restoreRecovered } from '../recovery/restore';
import type { Documents } from './useDocuments';

export function useWindowStart(
  docs: Documents,
  journal: RecoveryJournal,
  setStatus: (message: string, docId?: string) => void,
  setRecent: (recent: string[]) => void,
  setSessionReady: (ready: boolean) => void,
) {
  const { lifecycle, mountedRef, docsRef, models, setDocuments, activate } = docs;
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
            startAt: (id, position) => models.startAt(id, position),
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
  }, [lifecycle, setStatus, activate, setDocuments, journal, mountedRef, docsRef, models, setRecent, setSessionReady]);
}
