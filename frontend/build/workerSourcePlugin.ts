// Bundles Monaco's editor worker into one classic script and exposes its text
// as a module, so the page can start the worker from a blob: URL (the page's
// content security policy allows no worker files from its own origin).
import { rolldown } from 'rolldown';
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';

const virtualId = 'virtual:editor-worker-source';
const resolvedId = '\0' + virtualId;

export function editorWorkerSource(): Plugin {
  let cached: string | undefined;
  return {
    name: 'tavlo-editor-worker-source',
    resolveId(id) {
      return id === virtualId ? resolvedId : undefined;
    },
    async load(id) {
      if (id !== resolvedId) return undefined;
      if (cached === undefined) {
        const require = createRequire(import.meta.url);
        const entry = require.resolve('monaco-editor/editor/editor.worker.js');
        const bundle = await rolldown({ input: entry, logLevel: 'silent' });
        const { output } = await bundle.generate({ format: 'iife', minify: true });
        await bundle.close();
        cached = output[0].code;
      }
      return `export default ${JSON.stringify(cached)};`;
    },
  };
}
