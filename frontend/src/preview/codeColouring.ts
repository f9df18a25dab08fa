// Monaco colouring of the preview's code blocks, one element at a time.
// Results are kept by theme, language and text, so that a block rebuilt with
// the same code (or the same block shown again) is coloured at once.
import { errorMessage } from '../bridge/hostBridge';
import type { ThemeName } from '../bridge/records';
import { LruCache } from '../diagrams/lruCache';
import { findLanguageId, monaco, monacoThemeName } from '../editor/monacoSetup';

// Colouring replaces a code element's children; its plain text is kept here for copying and recolouring.
const plainTexts = new WeakMap<Element, string>();

export function plainTextOf(code: Element): string {
  let text = plainTexts.get(code);
  if (text === undefined) {
    text = code.textContent ?? '';
    plainTexts.set(code, text);
  }
  return text;
}

const coloured = new LruCache<string, string>(1000);

export function setPreviewTheme(theme: ThemeName): void {
  monaco.editor.setTheme(monacoThemeName(theme));
}

/** The code elements to colour in `node` (itself included). */
export function codeElementsIn(node: Element): HTMLElement[] {
  const selector = '.code-block code[data-language]';
  const found = [...node.querySelectorAll<HTMLElement>(selector)];
  if (node.matches(selector)) found.unshift(node as HTMLElement);
  return found;
}

/**
 * Colours `code` for `theme`. `current` says whether the result is still
 * wanted when it arrives (the theme has not changed since).
 */
export function colourCode(
  code: HTMLElement,
  theme: ThemeName,
  current: () => boolean,
  onError: (message: string) => void,
): void {
  const text = plainTextOf(code);
  const languageId = findLanguageId(code.getAttribute('data-language') ?? '');
  if (!languageId) return;
  const key = theme + '\n' + languageId + '\n' + text;
  const known = coloured.get(key);
  if (known !== undefined) {
    code.innerHTML = known;
    return;
  }
  monaco.editor.colorize(text, languageId, { tabSize: 4 }).then(
    (html) => {
      coloured.set(key, html);
      if (current() && code.isConnected) code.innerHTML = html;
    },
    (error: unknown) => {
      if (current()) onError(`Could not highlight ${languageId}: ${errorMessage(error)}`);
    },
  );
}
