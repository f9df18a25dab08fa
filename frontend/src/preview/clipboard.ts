/** Copies text, falling back to the copy command where the clipboard API is missing or refused. */
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Fall through to the copy command.
    }
  }
  const selection = document.getSelection();
  const saved: Range[] = [];
  if (selection) for (let i = 0; i < selection.rangeCount; i++) saved.push(selection.getRangeAt(i));
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok: boolean;
  try {
    ok = document.execCommand('copy');
  } finally {
    area.remove();
    if (selection) {
      selection.removeAllRanges();
      saved.forEach((range) => selection.addRange(range));
    }
  }
  if (!ok) throw new Error('Clipboard is unavailable');
}
