// The host compiles a fixed list of files into the executable (read by CMake
// from dist-files.txt at configure time). A chunk the bundler adds or renames
// would be missing from the program, and the page would fail at run time: fail
// the build instead.
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';

export function expectedDistFiles(): string[] {
  const text = readFileSync(new URL('./dist-files.txt', import.meta.url), 'utf8');
  return text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

export function checkDistFiles(): Plugin {
  return {
    name: 'tavlo-check-dist-files',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const produced = new Set(Object.keys(bundle));
      // index.html is emitted by Vite after this hook for the JavaScript bundle.
      const expected = expectedDistFiles().filter((f) => f !== 'index.html');
      const missing = expected.filter((f) => !produced.has(f));
      const extra = [...produced].filter((f) => f !== 'index.html' && !expected.includes(f));
      if (missing.length > 0 || extra.length > 0) {
        this.error(
          `the built files differ from build/dist-files.txt: missing ${missing.join(', ') || 'none'}; ` +
            `unexpected ${extra.join(', ') || 'none'}`,
        );
      }
    },
  };
}
