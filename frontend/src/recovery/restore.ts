// Turning what the recovery journal kept into tabs again.
import type { MarkdownFile, RecoveredDocumentRecord } from '../bridge/records';
import type { DocumentCounter, EditorDocument } from '../shell/documents';

/**
 * The tab an entry comes back as: its text, unsaved, over the file as it is on
 * disk now. A file another program changed since keeps a time that cannot
 * match, so that the usual "changed on disk" question comes up and a save asks
 * before it overwrites; a file that is gone marks the tab as deleted.
 */
export async function recoveredTab(
  entry: RecoveredDocumentRecord,
  counter: DocumentCounter,
  readFile: (path: string) => Promise<MarkdownFile>,
): Promise<EditorDocument | null> {
  let file: MarkdownFile | undefined;
  if (entry.path !== '') file = await readFile(entry.path).catch(() => undefined);
  // Saved after all (the window ended between the save and the journal's drop): nothing to recover.
  if (file && file.content === entry.text) return null;
  const fresh = counter.newDocument();
  const doc = { ...fresh, path: entry.path, name: entry.name || fresh.name, content: entry.text, recovered: true };
  if (entry.path === '') return doc;
  if (!file) return { ...doc, modifiedNs: entry.modifiedNs, savedModifiedNs: entry.modifiedNs, missing: true };
  const stamp = entry.changed === true ? -1 : entry.modifiedNs;
  return { ...doc, savedContent: file.content, modifiedNs: stamp, savedModifiedNs: stamp };
}

/** The status line of a start that brought documents back. */
export function recoveredMessage(count: number): string {
  return count === 1
    ? 'Recovered 1 unsaved document from the last time Tavlo ended unexpectedly'
    : `Recovered ${count} unsaved documents from the last time Tavlo ended unexpectedly`;
}

/**
 * The tab list with the recovered tabs added after what is open: the untouched
 * start document makes way, and a tab already showing the same file unchanged
 * (the file the window was started on) takes the recovered text instead of a
 * second tab for one file. Returns the list and the recovered tabs as placed.
 */
export function withRecoveredTabs(
  docs: readonly EditorDocument[],
  recovered: readonly EditorDocument[],
): { docs: EditorDocument[]; placed: EditorDocument[] } {
  const untouchedStart = docs.length === 1 && docs[0].path === '' && docs[0].content === '' && !docs[0].log;
  const out = untouchedStart ? [] : [...docs];
  const placed: EditorDocument[] = [];
  for (const doc of recovered) {
    const key = doc.path.toLowerCase();
    const at = key === '' ? -1 : out.findIndex((d) => d.path.toLowerCase() === key);
    const open = at >= 0 ? out[at] : undefined;
    if (open && !open.log && open.content === open.savedContent) {
      const merged = { ...doc, id: open.id, name: open.name };
      out[at] = merged;
      placed.push(merged);
    } else {
      // Even beside a tab of the same file with changes of its own: both texts stay.
      out.push(doc);
      placed.push(doc);
    }
  }
  return { docs: out, placed };
}

export interface RestoreAccess {
  counter: DocumentCounter;
  entries(): Promise<RecoveredDocumentRecord[]>;
  readFile(path: string): Promise<MarkdownFile>;
  documents(): readonly EditorDocument[];
  setDocuments(update: (docs: EditorDocument[]) => EditorDocument[]): void;
  /** Where the cursor goes when the tab is first shown. */
  startAt(docId: string, position: { line: number; column: number }): void;
  /** The journal takes the tab over under the entry's key. */
  adopt(doc: EditorDocument, key: string, tab: number): void;
  /** Removes an entry that holds nothing unsaved. */
  discard(key: string): void;
}

/** Opens what the journal kept as tabs; the recovered tabs as placed. */
export async function restoreRecovered(access: RestoreAccess): Promise<EditorDocument[]> {
  const entries = await access.entries().catch(() => []);
  if (entries.length === 0) return [];
  const tabs: EditorDocument[] = [];
  const kept: RecoveredDocumentRecord[] = [];
  for (const entry of entries) {
    const tab = await recoveredTab(entry, access.counter, access.readFile);
    if (tab) {
      tabs.push(tab);
      kept.push(entry);
    } else {
      access.discard(entry.key);
    }
  }
  if (tabs.length === 0) return [];
  // No wait from here on: the list read is the list replaced.
  const { docs, placed } = withRecoveredTabs(access.documents(), tabs);
  access.setDocuments(() => docs);
  placed.forEach((doc, i) => {
    access.startAt(doc.id, { line: kept[i].line, column: kept[i].column });
    access.adopt(doc, kept[i].key, docs.indexOf(doc));
  });
  return placed;
}
