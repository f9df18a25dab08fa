// Monaco carries private copies of DOMPurify and marked; Mermaid depends on
// the published packages. Pointing Monaco at the packages keeps one copy of
// each library in app.js.
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

// Resolved from the project, not from Monaco's folder, which may hold its own nested copies.
const projectImporter = fileURLToPath(new URL('../src/main.tsx', import.meta.url));

const vendored: readonly { suffix: string; pkg: string }[] = [
  { suffix: '/dompurify/dompurify.js', pkg: 'dompurify' },
  { suffix: '/marked/marked.js', pkg: 'marked' },
];

export function sharedLibraries(): Plugin {
  return {
    name: 'tavlo-shared-libraries',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || !importer.includes('/node_modules/monaco-editor/')) return null;
      const match = vendored.find((v) => source.endsWith(v.suffix));
      if (!match) return null;
      return this.resolve(match.pkg, projectImporter, { ...options, skipSelf: true });
    },
  };
}
