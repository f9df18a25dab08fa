// Stand-in for the log viewer until it lands.
import type { EditorDocument } from './documents';

export interface LogViewerPlaceholderProps {
  doc: EditorDocument;
  /** Reports the byte position shown, for the status bar. */
  onPosition: (offset: number) => void;
}

export function LogViewerPlaceholder({ doc }: LogViewerPlaceholderProps) {
  return (
    <div className="log-viewer log-viewer--placeholder">
      <div className="placeholder">
        <div className="placeholder__title">{doc.name}</div>
        <div className="placeholder__text">
          {doc.log ? `${doc.log.size.toLocaleString()} bytes` : 'Log'} · the log viewer is not available in this build.
        </div>
      </div>
    </div>
  );
}
