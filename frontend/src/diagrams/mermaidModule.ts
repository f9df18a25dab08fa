// Mermaid is a module of its own beside app.js (see build/workerSourcePlugin.ts),
// fetched and run the first time a diagram is drawn: most documents have no
// diagram, and the page should not parse 3 MB of script at every start.
import url from 'virtual:mermaid-url';

export type MermaidModule = typeof import('mermaid');

export async function importMermaid(): Promise<MermaidModule> {
  // A variable, so that the bundler leaves the import to the browser.
  const address: string = url;
  return (await import(/* @vite-ignore */ address)) as MermaidModule;
}
