// Bundles a worker into one classic script and exposes its text as a module,
// so the page can start the worker from a blob: URL (the page's content
// security policy allows no worker files from its own origin). Mermaid is
// bundled the same way, into one self-contained ES module written beside
// app.js: its 3 MB are fetched and parsed only when a diagram first needs it,
// from the page's own origin, so scripts need no blob: URLs.
import { rolldown } from 'rolldown';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

async function bundleOne(entry: string, format: 'iife' | 'es'): Promise<string> {
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const { output } = await bundle.generate({ format, minify: true, codeSplitting: false });
  await bundle.close();
  return output[0].code;
}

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
      cached ??= await bundleOne(entry(), 'iife');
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

/** The file name of Mermaid's module, beside app.js. */
export const mermaidFileName = 'assets/mermaid.js';

/**
 * Mermaid as one ES module written to `assets/mermaid.js`; `virtual:mermaid-url`
 * gives its address relative to the chunk that imports it (which lives in
 * assets/ too).
 */
export function mermaidModule(): Plugin {
  const virtualId = 'virtual:mermaid-url';
  const resolvedId = '\0' + virtualId;
  return {
    name: 'tavlo-mermaid-module',
    resolveId(id) {
      return id === virtualId ? resolvedId : undefined;
    },
    load(id) {
      if (id !== resolvedId) return undefined;
      return `export default ${JSON.stringify('./' + mermaidFileName.slice('assets/'.length))};`;
    },
    async generateBundle() {
      const source = await bundleOne(createRequire(import.meta.url).resolve('mermaid'), 'es');
      this.emitFile({ type: 'asset', fileName: mermaidFileName, source });
    },
  };
}
