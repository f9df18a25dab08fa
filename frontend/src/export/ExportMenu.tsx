// The title bar's Export button: a short menu with "Export as HTML…" and
// "Export as PDF…" for the active Markdown document, worked with the mouse or
// the keyboard (arrows move, Enter chooses, Escape closes and gives the focus
// back to the button). Logs cannot be exported: the button is not there then.
import { useCallback, useRef, useState } from 'react';
import type { ExportFormat } from '../bridge/hostBridge';
import { DocumentExporter, hostExportServices, type ExportedDocument } from './exportDocument';
import { pageExportSources, renderBlocks } from './pageSources';
import { useMenuButton } from '../shell/useMenuButton';
import './exportMenu.css';

export interface ExportMenuProps {
  /** The active document at the moment of the choice, with its latest text; null for a log. */
  current: () => ExportedDocument | null;
  /** Whether the active document can be exported (a Markdown document). */
  available: boolean;
  setStatus: (message: string, docId?: string) => void;
}

const choices: readonly { format: ExportFormat; label: string }[] = [
  { format: 'html', label: 'Export as HTML…' },
  { format: 'pdf', label: 'Export as PDF…' },
];

/** One exporter for the page's lifetime, so that one export at a time runs. */
function useExporter(setStatus: ExportMenuProps['setStatus']) {
  const status = useRef(setStatus);
  status.current = setStatus;
  const exporter = useRef<DocumentExporter | null>(null);
  exporter.current ??= new DocumentExporter(
    hostExportServices(
      (message, docId) => status.current(message, docId),
      renderBlocks,
      (documentPath) => Promise.resolve(pageExportSources(documentPath)),
    ),
  );
  const [busy, setBusy] = useState(false);
  const run = useCallback(async (doc: ExportedDocument, format: ExportFormat) => {
    setBusy(true);
    try {
      await exporter.current?.export(doc, format);
    } finally {
      setBusy(exporter.current?.busy ?? false);
    }
  }, []);
  return { run, busy };
}

export function ExportMenu({ current, available, setStatus }: ExportMenuProps) {
  const { open, toggle, close, button, menu, onMenuKey, onButtonKey } = useMenuButton();
  const { run, busy } = useExporter(setStatus);

  if (!available) return null;

  const choose = (format: ExportFormat) => {
    close(false);
    const doc = current();
    if (doc) void run(doc, format);
  };

  return (
    <div className="export-menu">
      <button
        ref={button}
        type="button"
        className="titlebar__menu-item export-menu__button"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={busy}
        title={busy ? 'An export is running' : undefined}
        onClick={toggle}
        onKeyDown={onButtonKey}
      >
        Export
      </button>
      {open && (
        <div ref={menu} className="export-menu__list popover-surface" role="menu" aria-label="Export" onKeyDown={onMenuKey}>
          {choices.map(({ format, label }) => (
            <button
              key={format}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="export-menu__item"
              data-export-format={format}
              onClick={() => choose(format)}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
