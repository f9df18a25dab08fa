// The status line's messages. A message belongs to the document it is about
// and applies for a few seconds (see statusMessages.ts): other tabs do not
// show it, its own tab shows it until it fades.
import { useCallback, useEffect, useState, type RefObject } from 'react';
import { messageFor as shownFor, nextExpiry, pruned, withMessage, type StatusMessages } from './statusMessages';

export interface StatusMessage {
  /** What the status line shows for the document `activeId`. */
  messageFor(activeId: string): string;
  /** Shows `message` for document `docId`, the active one when not given. */
  setStatus(message: string, docId?: string): void;
}

export function useStatusMessage(activeIdRef: RefObject<string>): StatusMessage {
  const [messages, setMessages] = useState<StatusMessages>(() => new Map());
  const setStatus = useCallback(
    (text: string, docId?: string) =>
      setMessages((current) => withMessage(current, docId ?? activeIdRef.current, text, performance.now())),
    [activeIdRef],
  );
  // Renders again when the next message stops applying, so that it leaves the status line.
  useEffect(() => {
    const at = nextExpiry(messages);
    if (at === undefined) return;
    const timer = window.setTimeout(
      // A timer may fire a hair early by the page's clock; the message is due by then all the same.
      () => setMessages((current) => pruned(current, Math.max(performance.now(), at))),
      Math.max(0, at - performance.now()),
    );
    return () => window.clearTimeout(timer);
  }, [messages]);
  const messageFor = (activeId: string) => shownFor(messages, activeId, performance.now());
  return { messageFor, setStatus };
}
