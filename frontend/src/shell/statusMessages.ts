// Status line messages, each kept with the document it is about. A message
// reports something that just happened ("Saved notes.md", a failed save) and
// stops applying a few seconds later: only its own tab shows it, and only for
// messageLifetimeMs after it was set. A message about work under way
// ("Saving app.log: 40%", "Exporting…") ends with a percentage or an ellipsis
// by convention; it lasts until the next message for its document replaces it,
// since a long step may go quiet for longer than a lifetime.

export const messageLifetimeMs = 5000;

export interface StatusEntry {
  text: string;
  /** When the message stops applying, in performance.now() milliseconds; Infinity for work under way. */
  until: number;
}

export type StatusMessages = ReadonlyMap<string, StatusEntry>;

export function isWorkUnderWay(text: string): boolean {
  return /(?:…|%)$/.test(text.trimEnd());
}

/** `messages` with `text` set for `docId` at `now`; an empty text clears the document's message. */
export function withMessage(messages: StatusMessages, docId: string, text: string, now: number): StatusMessages {
  const next = new Map(messages);
  if (text === '') next.delete(docId);
  else next.set(docId, { text, until: isWorkUnderWay(text) ? Infinity : now + messageLifetimeMs });
  return next;
}

/** The message the status line shows for document `docId` at `now`, or '' when it has none that applies. */
export function messageFor(messages: StatusMessages, docId: string, now: number): string {
  const entry = messages.get(docId);
  return entry !== undefined && now < entry.until ? entry.text : '';
}

/** `messages` without those that stopped applying at `now`; the same map when none did. */
export function pruned(messages: StatusMessages, now: number): StatusMessages {
  const kept = [...messages].filter(([, entry]) => now < entry.until);
  return kept.length === messages.size ? messages : new Map(kept);
}

/** When the next message stops applying, or undefined when none will. */
export function nextExpiry(messages: StatusMessages): number | undefined {
  let next: number | undefined;
  for (const { until } of messages.values()) {
    if (Number.isFinite(until) && (next === undefined || until < next)) next = until;
  }
  return next;
}
