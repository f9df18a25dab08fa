import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { editorWorkerSource, mermaidSource, renderWorkerSource } from './build/workerSourcePlugin.ts';
import { sharedLibraries } from './build/sharedLibraries.ts';

const monacoSources = fileURLToPath(new URL('./node_modules/monaco-editor/esm/vs/', import.meta.url));

// The host embeds dist/ into the executable and serves exactly three files:
// index.html, assets/app.js and assets/style.css. Everything else (lazy
// chunks, fonts, the editor worker) is inlined into those.
export default defineConfig({
  base: './',
  plugins: [react(), sharedLibraries(), editorWorkerSource(), renderWorkerSource(), mermaidSource()],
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
        codeSplitting: false,
        entryFileNames: 'assets/app.js',
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'assets/style.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
