// "Export as HTML…" and "Export as PDF…" of a Markdown document, from the
// question where to put the file to the message that says where it went.
// The file is asked for first (the user's choice comes before any work),
// then the document is rendered off the page's thread, assembled with its
// images and diagrams (with progress in the status line), and handed to the
// host, which writes it or prints it. A failure reaches the user in a message
// box, as a failed save does; a cancelled dialog is no failure.
import { errorMessage, hostBridge, type ExportFormat } from '../bridge/hostBridge';
import { assembleHtml, ExportCancelled, type ExportSources } from './exportHtml';

export interface ExportedDocument {
  id: string;
  /** Absolute path; empty for a document never saved. */
  path: string;
  name: string;
  content: string;
}

/** What an export needs from the host and the page; a test gives its own. */
export interface ExportServices {
  chooseFile(format: ExportFormat, documentPath: string): Promise<string | null>;
  writeHtml(path: string, html: string): Promise<unknown>;
  printPdf(path: string, html: string): Promise<unknown>;
  showError(name: string, message: string): Promise<unknown>;
  /** The document's rendered blocks, as the preview shows them. */
  renderBlocks(text: string): Promise<string[]>;
  /** Image, diagram and style sources for a document at `documentPath`. */
  sources(documentPath: string): Promise<ExportSources>;
  setStatus(message: string, docId: string): void;
}

const formatNames: Record<ExportFormat, string> = { html: 'HTML', pdf: 'PDF' };

// Milliseconds between two progress messages.
const progressInterval = 250;

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The document's title in the exported file: its name without the Markdown extension. */
export function exportTitle(name: string): string {
  const title = name.replace(/\.(?:md|markdown)$/i, '');
  return title === '' ? name : title;
}

export class DocumentExporter {
  private running = false;

  constructor(private readonly services: ExportServices) {}

  /** Whether an export is under way; a second one waits for it to end. */
  get busy(): boolean {
    return this.running;
  }

  /** Exports `doc`; resolves with the path written, or null when nothing was (cancelled, failed or busy). */
  async export(doc: ExportedDocument, format: ExportFormat): Promise<string | null> {
    const s = this.services;
    if (this.running) {
      s.setStatus('An export is still running', doc.id);
      return null;
    }
    this.running = true;
    let target = '';
    try {
      const chosen = await s.chooseFile(format, doc.path !== '' ? doc.path : doc.name);
      if (chosen === null) return null;
      target = chosen;
      const what = `Exporting ${doc.name} as ${formatNames[format]}`;
      s.setStatus(`${what}…`, doc.id);
      const blocks = await s.renderBlocks(doc.content);
      const sources = await s.sources(doc.path);
      // Every status change renders the window again, and that costs more
      // the longer the document: a few changes a second are enough to see.
      let shown = -1;
      let shownAt = 0;
      const html = await assembleHtml({
        title: exportTitle(doc.name),
        blocks,
        hasPath: doc.path !== '',
        sources,
        onProgress: (done, total) => {
          const percent = Math.floor((done * 100) / Math.max(total, 1));
          const now = performance.now();
          if (percent === shown || now - shownAt < progressInterval) return;
          shown = percent;
          shownAt = now;
          s.setStatus(`${what}… ${percent}%`, doc.id);
        },
      });
      if (format === 'html') {
        s.setStatus(`${what}: writing ${baseName(target)}…`, doc.id);
        await s.writeHtml(target, html);
      } else {
        s.setStatus(`${what}: printing ${baseName(target)}…`, doc.id);
        await s.printPdf(target, html);
      }
      s.setStatus(`Exported to ${target}`, doc.id);
      return target;
    } catch (error) {
      if (error instanceof ExportCancelled) return null;
      s.setStatus('', doc.id);
      await s.showError(target !== '' ? baseName(target) : doc.name, errorMessage(error)).catch(() => undefined);
      return null;
    } finally {
      this.running = false;
    }
  }
}

/** The services of the real page. */
export function hostExportServices(
  setStatus: (message: string, docId: string) => void,
  renderBlocks: (text: string) => Promise<string[]>,
  sources: (documentPath: string) => Promise<ExportSources>,
): ExportServices {
  return {
    chooseFile: (format, documentPath) => hostBridge.chooseExportFile(format, documentPath),
    writeHtml: (path, html) => hostBridge.writeExportFile(path, html),
    printPdf: (path, html) => hostBridge.printExportFile(path, html),
    showError: (name, message) => hostBridge.showSaveError(name, message),
    renderBlocks,
    sources,
    setStatus,
  };
}
