// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { DocumentExporter, exportTitle, type ExportedDocument, type ExportServices } from './exportDocument';

const saved: ExportedDocument = { id: 'document-1', path: '/notes/plan.md', name: 'plan.md', content: '# Plan\n' };
const untitled: ExportedDocument = { id: 'document-2', path: '', name: 'Untitled-2', content: '# Draft\n' };

function services(overrides: Partial<ExportServices> = {}) {
  const status: string[] = [];
  const s: ExportServices = {
    chooseFile: vi.fn((format: string) => Promise.resolve<string | null>(`/out/plan.${format}`)),
    writeHtml: vi.fn(() => Promise.resolve(null)),
    printPdf: vi.fn(() => Promise.resolve(null)),
    showError: vi.fn(() => Promise.resolve(null)),
    renderBlocks: vi.fn((text: string) => Promise.resolve([`<h1>${text.slice(2).trim()}</h1>`])),
    sources: () =>
      Promise.resolve({
        resolveImage: () => Promise.reject('none'),
        drawDiagram: () => Promise.reject('none'),
        styles: () => '',
      }),
    setStatus: (message) => status.push(message),
    ...overrides,
  };
  return { s, status };
}

describe('DocumentExporter', () => {
  it('writes the assembled HTML where the user chose and says where it went', async () => {
    const { s, status } = services();
    await expect(new DocumentExporter(s).export(saved, 'html')).resolves.toBe('/out/plan.html');
    expect(s.chooseFile).toHaveBeenCalledWith('html', '/notes/plan.md');
    expect(s.writeHtml).toHaveBeenCalledTimes(1);
    const [path, html] = vi.mocked(s.writeHtml).mock.calls[0] as [string, string];
    expect(path).toBe('/out/plan.html');
    expect(html).toContain('<title>plan</title>');
    expect(html).toContain('<h1>Plan</h1>');
    expect(s.printPdf).not.toHaveBeenCalled();
    expect(status[0]).toBe('Exporting plan.md as HTML…');
    expect(status.at(-1)).toBe('Exported to /out/plan.html');
  });

  it('prints a PDF through the host, and proposes an untitled document\'s name', async () => {
    const { s, status } = services();
    await new DocumentExporter(s).export(untitled, 'pdf');
    expect(s.chooseFile).toHaveBeenCalledWith('pdf', 'Untitled-2');
    expect(s.printPdf).toHaveBeenCalledWith('/out/plan.pdf', expect.stringContaining('<h1>Draft</h1>'));
    expect(s.writeHtml).not.toHaveBeenCalled();
    expect(status).toContain('Exporting Untitled-2 as PDF: printing plan.pdf…');
    expect(status.at(-1)).toBe('Exported to /out/plan.pdf');
  });

  it('does nothing more when the dialog is cancelled', async () => {
    const { s, status } = services({ chooseFile: () => Promise.resolve(null) });
    await expect(new DocumentExporter(s).export(saved, 'html')).resolves.toBeNull();
    expect(s.renderBlocks).not.toHaveBeenCalled();
    expect(s.writeHtml).not.toHaveBeenCalled();
    expect(s.showError).not.toHaveBeenCalled();
    expect(status).toEqual([]);
  });

  it.each([
    ['the write', { writeHtml: () => Promise.reject('write "/out/plan.html": No space left on device') }, 'html',
      'plan.html', 'write "/out/plan.html": No space left on device'],
    ['the print', { printPdf: () => Promise.reject('print to PDF: the printer wrote no PDF') }, 'pdf',
      'plan.pdf', 'print to PDF: the printer wrote no PDF'],
    ['the dialog', { chooseFile: () => Promise.reject('GTK file dialog failed') }, 'html', 'plan.md', 'GTK file dialog failed'],
    ['the rendering', { renderBlocks: () => Promise.reject(new Error('worker gone')) }, 'html', 'plan.html', 'worker gone'],
  ] as const)('shows a failure of %s in a message box and clears the progress', async (_name, overrides, format, name, message) => {
    const { s, status } = services(overrides as Partial<ExportServices>);
    const exporter = new DocumentExporter(s);
    await expect(exporter.export(saved, format)).resolves.toBeNull();
    expect(s.showError).toHaveBeenCalledWith(name, message);
    if (status.length > 0) expect(status.at(-1)).toBe('');
    expect(exporter.busy).toBe(false);
  });

  it('runs one export at a time', async () => {
    let finishWrite: () => void = () => undefined;
    const { s, status } = services({ writeHtml: () => new Promise((resolve) => (finishWrite = () => resolve(null))) });
    const exporter = new DocumentExporter(s);
    const first = exporter.export(saved, 'html');
    expect(exporter.busy).toBe(true);
    await expect(exporter.export(saved, 'pdf')).resolves.toBeNull();
    expect(status).toContain('An export is still running');
    expect(s.chooseFile).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(status.at(-1)).toMatch(/writing/));
    finishWrite();
    await expect(first).resolves.toBe('/out/plan.html');
    expect(exporter.busy).toBe(false);
  });
});

describe('exportTitle', () => {
  it.each([
    ['plan.md', 'plan'],
    ['Notes.MARKDOWN', 'Notes'],
    ['Untitled-3', 'Untitled-3'],
    ['.md', '.md'],
    ['v1.2.md', 'v1.2'],
  ])('%s is titled %s', (name, title) => expect(exportTitle(name)).toBe(title));
});
