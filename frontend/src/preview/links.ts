import { idPrefix } from './markdownExtras';

const webLink = /^https?:\/\//i;
const anyScheme = /^[a-z][a-z0-9+.-]*:/i;

/** Whether "Save link as…" can act on a link target of a document. */
export function canSaveLink(target: string, documentPath: string): boolean {
  if (webLink.test(target)) return true;
  if (anyScheme.test(target) || documentPath === '' || target.startsWith('/') || target.startsWith('\\')) return false;
  // A relative file reference needs a file part; "#top" or "?x" alone are not files.
  return target.split(/[?#]/, 1)[0] !== '';
}

/**
 * The ids, most exact first, that an in-page link ("#x") may point at, or
 * undefined when the link leads elsewhere. Every id the renderer writes has
 * `idPrefix`, and a document links to its headings without it, as on GitHub.
 * An empty list ("#" alone) means the top of the document.
 */
export function inPageTargets(href: string): string[] | undefined {
  if (!href.startsWith('#')) return undefined;
  let fragment: string;
  try {
    fragment = decodeURIComponent(href.slice(1));
  } catch {
    fragment = href.slice(1);
  }
  if (fragment === '') return [];
  const ids = [idPrefix + fragment, idPrefix + fragment.toLowerCase()];
  if (fragment.startsWith(idPrefix)) ids.unshift(fragment);
  return [...new Set(ids)];
}
