// Mermaid's code is held as text (see build/workerSourcePlugin.ts) and runs
// from a blob: URL the first time a diagram is drawn: most documents have no
// diagram, and the page should not parse 3 MB of script at every start.
import source from 'virtual:mermaid-source';

export type MermaidModule = typeof import('mermaid');

export async function importMermaid(): Promise<MermaidModule> {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript;charset=utf-8' }));
  try {
    return (await import(/* @vite-ignore */ url)) as MermaidModule;
  } finally {
    URL.revokeObjectURL(url);
  }
}
