// Which documents to reopen at the next start and which files were used
// lately. Only paths are kept: the text always comes from the files.
import type { SessionRecord } from '../bridge/records';
import type { EditorDocument } from './documents';

export const maxRecentFiles = 10;

/** The open documents that have a file, and the active one among them. */
export function sessionOf(docs: readonly EditorDocument[], activeId: string, recent: readonly string[]): SessionRecord {
  const withPath = docs.filter((d) => d.path !== '');
  return {
    documents: withPath.map((d) => d.path),
    active: withPath.findIndex((d) => d.id === activeId),
    recent: [...recent],
  };
}

/**
 * The recent list after `paths` were opened or saved, most recent first: a path
 * already listed moves to the front, and the list stays short.
 */
export function withRecent(recent: readonly string[], paths: readonly string[]): string[] {
  const front = [...paths].reverse();
  return [...front, ...recent.filter((p) => !front.includes(p))].slice(0, maxRecentFiles);
}

/** Paths present now that were not before, in the order of the tabs. */
export function newPaths(before: ReadonlySet<string>, docs: readonly EditorDocument[]): string[] {
  return docs.map((d) => d.path).filter((p) => p !== '' && !before.has(p));
}

/** Name and folder of a path for a menu entry. */
export function describePath(path: string): { name: string; folder: string } {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? { name: path, folder: '' } : { name: path.slice(cut + 1), folder: path.slice(0, cut) || '/' };
}
