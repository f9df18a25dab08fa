// The journal as the shell uses it: fed with every change of the documents,
// written at once when the window hides, and flushed on the host's request
// before it ends on a signal.
import { useEffect, useRef } from 'react';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { EditorDocument } from '../shell/documents';
import { RecoveryJournal, type Cursor } from './recoveryJournal';

export function useRecoveryJournal(
  documents: readonly EditorDocument[],
  currentDocuments: () => readonly EditorDocument[],
  /** Sends the edits the log viewer still holds: the host journals a log's edits as they arrive. */
  flushLogEdits: () => Promise<void>,
  cursorOf: (docId: string) => Cursor | undefined,
  onError: (message: string) => void,
): RecoveryJournal {
  const journal = useRef<RecoveryJournal | null>(null);
  journal.current ??= new RecoveryJournal(
    {
      write: (entry) => hostBridge.writeRecoveredDocument(entry),
      drop: (key) => hostBridge.dropRecoveredDocument(key),
    },
    cursorOf,
    (message) => onError(`Unsaved work cannot be kept for recovery: ${errorMessage(message)}`),
  );
  const current = journal.current;

  useEffect(() => current.observe(documents), [current, documents]);

  useEffect(() => {
    // The editor reports typing a frame late: take what is waiting before writing.
    const flushNow = () => {
      current.observe(currentDocuments());
      return current.flush();
    };
    // Keys the user typed before the signal may still be on their way: the
    // browser hands them to the page one at a time, each after the last was
    // handled, while the host's request overtakes them. Wait for a pause in
    // the keys first (but not for ever: someone may still be typing).
    let lastKeyAt = 0;
    const onKey = () => {
      lastKeyAt = performance.now();
    };
    const keysQuiet = async () => {
      const giveUpAt = performance.now() + 1500;
      while (performance.now() < giveUpAt && performance.now() - lastKeyAt < 150) {
        await new Promise((resolve) => window.setTimeout(resolve, 50));
      }
    };
    const onFlush = () => {
      keysQuiet()
        .then(() => flushLogEdits().catch(() => undefined))
        .then(flushNow)
        .catch(() => undefined)
        .finally(() => void hostBridge.recoveryFlushed().catch(() => undefined));
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void flushNow();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('tavlo-flush-recovery', onFlush);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('tavlo-flush-recovery', onFlush);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [current, currentDocuments, flushLogEdits]);

  return current;
}
