const webLink = /^https?:\/\//i;
const anyScheme = /^[a-z][a-z0-9+.-]*:/i;

/** Whether "Save link as…" can act on a link target of a document. */
export function canSaveLink(target: string, documentPath: string): boolean {
  if (webLink.test(target)) return true;
  if (anyScheme.test(target) || documentPath === '' || target.startsWith('/') || target.startsWith('\\')) return false;
  // A relative file reference needs a file part; "#top" or "?x" alone are not files.
  return target.split(/[?#]/, 1)[0] !== '';
}
