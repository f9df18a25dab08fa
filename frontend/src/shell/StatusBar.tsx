import { isLogDocument, type EditorDocument } from './documents';

export interface StatusBarProps {
  message: string;
  active: EditorDocument | undefined;
  /** Last byte position the log viewer reported for the active document. */
  logPosition: number;
}

const grouped = (n: number) => n.toLocaleString();

export function statusLine(message: string, active: EditorDocument | undefined): string {
  if (message !== '') return message;
  if (active?.missing) return `${active.path} was deleted on disk; save to keep it`;
  if (active && active.path !== '') return active.path;
  return 'Unsaved document';
}

export function StatusBar({ message, active, logPosition }: StatusBarProps) {
  const right =
    active && isLogDocument(active)
      ? `Byte ${grouped(logPosition)} / ${grouped(active.log?.size ?? 0)} · Log · UTF-8`
      : 'Markdown · UTF-8';
  const line = statusLine(message, active);
  return (
    <footer className="statusbar">
      <span className="statusbar__message" title={line}>
        {line}
      </span>
      <span className="statusbar__info">{right}</span>
    </footer>
  );
}
