import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { editorWorkerSource, mermaidModule, renderWorkerSource } from './build/workerSourcePlugin.ts';
import { sharedLibraries } from './build/sharedLibraries.ts';

// A language's tokenizer module, which Monaco imports on first use; its
// register.js (and the two grammars the editor set-up imports itself) stay
// where they are.
function isLazyGrammar(id: string): boolean {
  const match = /monaco-editor[\\/]esm[\\/]vs[\\/]languages[\\/]definitions[\\/]([^\\/]+)[\\/]([^\\/]+)\.js$/.exec(id);
  return match !== null && match[2] !== 'register' && match[1] !== 'bat' && match[1] !== 'powershell';
}

const monacoSources = fileURLToPath(new URL('./node_modules/monaco-editor/esm/vs/', import.meta.url));

// The host embeds every file of dist/ into the executable. app.js holds what
// the shell's first frame needs; panes.js the editor, preview and log viewer
// (Monaco, markdown-it), fetched right after that frame; grammars.js Monaco's
// languages and mermaid.js the diagrams, each fetched on first use. Fonts,
// images and the workers' code are inlined.
export default defineConfig({
  base: './',
  plugins: [react(), sharedLibraries(), editorWorkerSource(), renderWorkerSource(), mermaidModule()],
  resolve: {
    // The package's export map only names .js files; its stylesheets are reached directly.
    alias: [{ find: /^monaco-editor-css\/(.*)$/, replacement: monacoSources + '$1' }],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: () => true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 20000,
    reportCompressedSize: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/app.js',
        chunkFileNames: 'assets/[name].js',
        // Monaco loads each language's grammar on first use: one file for all of
        // them, fetched when a code block or document first needs one.
        codeSplitting: {
          groups: [{ name: 'grammars', test: isLazyGrammar, includeDependenciesRecursively: false }],
        },
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'assets/style.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
