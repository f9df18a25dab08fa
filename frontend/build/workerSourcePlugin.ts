// Bundles a worker into one classic script and exposes its text as a module,
// so the page can start the worker from a blob: URL (the page's content
// security policy allows no worker files from its own origin). Mermaid is
// bundled the same way, into one ES module: held as a string, its 3 MB are
// not parsed as script at every start, only when a diagram first needs it.
import { rolldown } from 'rolldown';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

function workerSource(name: string, virtualId: string, entry: () => string, format: 'iife' | 'es' = 'iife'): Plugin {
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
        const { output } = await bundle.generate({ format, minify: true, codeSplitting: false });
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

/** Mermaid as one ES module's text, `virtual:mermaid-source`, imported from a blob: URL on first use. */
export function mermaidSource(): Plugin {
  return workerSource(
    'tavlo-mermaid-source',
    'virtual:mermaid-source',
    () => createRequire(import.meta.url).resolve('mermaid'),
    'es',
  );
}
