// WebKitGTK answers every middle-button release with a paste into whatever
// element has the focus, wherever the pointer is; Monaco takes that paste
// and, finding no text in it, inserts the clipboard: a middle click on a tab
// put the clipboard into the log at its cursor. As in other GTK programs, a
// middle click pastes only into the editor or field under the pointer: the
// editors paste the primary selection themselves (primaryPaste), and a plain
// field keeps the browser's paste only while it has the focus.

const pasteFields = 'input, textarea, [contenteditable]:not([contenteditable="false"])';

/** Whether the browser's own paste may follow a middle-button release on `target`, with `focused` holding the focus. */
export function middleClickMayPaste(target: EventTarget | null, focused: Element | null): boolean {
  if (!(target instanceof Element) || !focused || target.closest('.monaco-editor')) return false;
  const field = target.closest(pasteFields);
  return field !== null && (field === focused || field.contains(focused));
}

/** Installs the guard on the page; returns its removal. */
export function installMiddleClickGuard(win: Window): () => void {
  const onMouseUp = (event: MouseEvent) => {
    if (event.button !== 1 || middleClickMayPaste(event.target, win.document.activeElement)) return;
    // A cancelled release is where WebKit leaves the paste out; the click
    // that closes a tab still follows.
    event.preventDefault();
  };
  win.addEventListener('mouseup', onMouseUp, true);
  return () => win.removeEventListener('mouseup', onMouseUp, true);
}
