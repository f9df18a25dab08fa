// A middle click over an editor pastes the X primary selection where the
// pointer is, as GTK text views do. The page cannot read that selection, so
// the host hands it over; the browser's own middle-click paste is held back
// (shell/middleClick), since it would paste the clipboard at the old caret.
import { monaco } from './monaco';

export function installPrimaryPaste(
  editor: monaco.editor.ICodeEditor,
  readPrimary: () => Promise<string>,
  onError: (message: string) => void,
): monaco.IDisposable {
  return editor.onMouseUp((event) => {
    if (!event.event.middleButton || editor.getOption(monaco.editor.EditorOption.readOnly)) return;
    const position = event.target.position;
    if (!position) return;
    readPrimary().then(
      (text) => {
        if (text === '' || editor.getOption(monaco.editor.EditorOption.readOnly)) return;
        editor.focus();
        editor.setPosition(position);
        editor.trigger('middleClick', 'paste', { text, pasteOnNewLine: false, multicursorText: null, mode: null });
      },
      (error: unknown) => onError(error instanceof Error ? error.message : String(error)),
    );
  });
}
