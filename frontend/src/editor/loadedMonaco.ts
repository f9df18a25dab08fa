// Monaco as seen from code that the page evaluates at start (the shell and its
// document models) but that runs only once an editor exists. Importing
// Monaco itself there would evaluate it before the shell's first frame.
import type * as Monaco from 'monaco-editor/editor/editor.api.js';

let api: typeof Monaco | undefined;

/** Called by the set-up once Monaco has been evaluated. */
export function provideMonaco(monaco: typeof Monaco): void {
  api = monaco;
}

export function loadedMonaco(): typeof Monaco {
  if (!api) throw new Error('Monaco is not loaded yet');
  return api;
}
