import { useEffect, useRef, useState } from 'react';
import type { LogEncoding } from '../bridge/records';
import { isDirty, isLogDocument, type EditorDocument } from './documents';

export interface StatusBarProps {
  message: string;
  active: EditorDocument | undefined;
  /** Last byte position the log viewer reported for the active document. */
  logPosition: number;
  /** Reads the active log in another encoding. */
  onEncoding?: (encoding: LogEncoding) => void;
}

const grouped = (n: number) => n.toLocaleString();

export const encodingLabels: Readonly<Record<LogEncoding, string>> = {
  'utf-8': 'UTF-8',
  latin1: 'Latin-1',
  'windows-1252': 'Windows-1252',
  'utf-16le': 'UTF-16 LE',
  'utf-16be': 'UTF-16 BE',
};

/** The encodings a log can be read in: UTF-16 only for a file that starts with its byte-order mark. */
export function encodingChoices(bom: LogEncoding | undefined): LogEncoding[] {
  const choices: LogEncoding[] = ['utf-8', 'latin1', 'windows-1252'];
  return bom === 'utf-16le' || bom === 'utf-16be' ? [bom, ...choices] : choices;
}

export function statusLine(message: string, active: EditorDocument | undefined): string {
  if (message !== '') return message;
  if (active?.missing) return `${active.path} was deleted on disk; save to keep it`;
  if (active?.recovered && isDirty(active)) return 'Recovered after Tavlo ended unexpectedly; save to keep it';
  if (active && active.path !== '') return active.path;
  if (active?.opening) return active.opening.path;
  return 'Unsaved document';
}

function EncodingChooser({ doc, onEncoding }: { doc: EditorDocument; onEncoding?: (encoding: LogEncoding) => void }) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLSpanElement>(null);
  const current = doc.log?.encoding ?? 'utf-8';

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', onPointerDown, true);
    return () => window.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  return (
    <span className="statusbar__encoding-root" ref={rootRef}>
      <button
        type="button"
        className="statusbar__encoding"
        aria-haspopup="menu"
        aria-expanded={open}
        title="Encoding the log is read in"
        onClick={() => setOpen((shown) => !shown)}
      >
        {encodingLabels[current]}
      </button>
      {open && (
        <span
          className="statusbar__menu"
          role="menu"
          aria-label="Read the log as"
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            event.stopPropagation();
            setOpen(false);
          }}
        >
          {encodingChoices(doc.logBom).map((encoding) => (
            <button
              key={encoding}
              type="button"
              role="menuitemradio"
              aria-checked={encoding === current}
              className="statusbar__menu-item"
              onClick={() => {
                setOpen(false);
                if (encoding !== current) onEncoding?.(encoding);
              }}
            >
              {encodingLabels[encoding]}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}

export function StatusBar({ message, active, logPosition, onEncoding }: StatusBarProps) {
  const line = statusLine(message, active);
  return (
    <footer className="statusbar">
      <span className="statusbar__message" title={line}>
        {line}
      </span>
      {active && isLogDocument(active) ? (
        <span className="statusbar__info">
          {`Byte ${grouped(logPosition)} / ${grouped(active.log?.size ?? 0)} · Log · `}
          <EncodingChooser doc={active} onEncoding={onEncoding} />
        </span>
      ) : active?.opening?.log ? null : (
        <span className="statusbar__info">Markdown · UTF-8</span>
      )}
    </footer>
  );
}
