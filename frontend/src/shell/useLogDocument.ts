// What the log viewer reports to the shell: the log's description after
// every edit, save and outside change, the cursor's byte offset for the
// status line, and the encoding chosen there.
import { useCallback, useState, type RefObject } from 'react';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { LogEncoding, LogInfo } from '../bridge/records';
import type { EditorDocument } from './documents';
import type { DocumentUpdate } from './useDocuments';

export function useLogDocument(
  docsRef: RefObject<EditorDocument[]>,
  activeIdRef: RefObject<string>,
  setDocuments: (update: DocumentUpdate) => void,
  setStatus: (message: string) => void,
) {
  const [position, setPosition] = useState<{ id: string; offset: number } | null>(null);

  // The document keeps the latest description.
  const onLogInfo = useCallback(
    (info: LogInfo) =>
      setDocuments((docs) =>
        docs.map((d) =>
          d.log?.handle === info.handle ? { ...d, log: info, path: info.path, name: info.name, modifiedNs: info.modifiedNs } : d,
        ),
      ),
    [setDocuments],
  );
  const onLogPosition = useCallback((offset: number) => setPosition({ id: activeIdRef.current, offset }), [activeIdRef]);
  const onLogEncoding = useCallback(
    (encoding: LogEncoding) => {
      const handle = docsRef.current.find((d) => d.id === activeIdRef.current)?.log?.handle;
      if (handle === undefined) return;
      hostBridge.setLogEncoding(handle, encoding).then(onLogInfo, (error: unknown) => setStatus(errorMessage(error)));
    },
    [docsRef, activeIdRef, onLogInfo, setStatus],
  );
  /** The cursor's offset in log `id`, 0 until its viewer reported one. */
  const positionOf = (id: string) => (position && position.id === id ? position.offset : 0);
  return { onLogInfo, onLogPosition, onLogEncoding, positionOf };
}
