// Bundles a worker into one classic script and exposes its text as a module,
// so the page can start the worker from a blob: URL (the page's content
// security policy allows no worker files from its own origin).
import { rolldown } from 'rolldown';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

function workerSource(name: string, virtualId: string, entry: () => string): Plugin {
  const resolvedId = '\0' + virtualId;
  let cached: string | undefined;
  return {
    name,
    resolveId(id) {
      return id === virtualId ? resolvedId : undefined;
    },
    async load(id) {
      if (id !== resolvedId) return undefined;
      if (cached === undefined) {
        const bundle = await rolldown({ input: entry(), logLevel: 'silent' });
        const { output } = await bundle.generate({ format: 'iife', minify: true });
        await bundle.close();
        cached = output[0].code;
      }
      return `export default ${JSON.stringify(cached)};`;
    },
  };
}

/** Monaco's editor worker as `virtual:editor-worker-source`. */
export function editorWorkerSource(): Plugin {
  return workerSource('tavlo-editor-worker-source', 'virtual:editor-worker-source', () =>
    createRequire(import.meta.url).resolve('monaco-editor/editor/editor.worker.js'),
  );
}

/** The preview's Markdown render worker as `virtual:render-worker-source`. */
export function renderWorkerSource(): Plugin {
  return workerSource('tavlo-render-worker-source', 'virtual:render-worker-source', () =>
    fileURLToPath(new URL('../src/preview/renderWorker.ts', import.meta.url)),
  );
}
