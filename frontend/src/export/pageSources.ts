// Where the page's export finds its parts: the preview's renderer (in its
// worker, as the preview uses it), the host's local images, Mermaid, and the
// page's loaded stylesheets.
import { hostBridge } from '../bridge/hostBridge';
import { renderDiagram } from '../diagrams/diagrams';
import { fixGitGraphKeyword } from '../diagrams/gitGraphKeyword';
import { emptyLineAttribute } from '../preview/blockParser';
import { openRenderChannel } from '../preview/renderClient';
import { documentRules, pageFonts, previewRules } from './exportStyles';
import type { ExportSources } from './exportHtml';

// Diagrams are drawn for the exported page's text width (the preview's
// content is at most 980 px wide, less its padding).
const diagramWidth = 900;

/** The document's blocks as the preview's renderer makes them, parsed away from the page's thread. */
export function renderBlocks(text: string): Promise<string[]> {
  return new Promise((resolve) => {
    const channel = openRenderChannel((update) => {
      // A long text's head comes first; the whole list follows for the same text.
      if (update.partial) return;
      channel.dispose();
      resolve(update.insert.map((key) => key.replaceAll(emptyLineAttribute, '')));
    });
    channel.render(text);
  });
}

export function pageExportSources(documentPath: string): ExportSources {
  return {
    resolveImage: (source) => hostBridge.resolveResource(documentPath, source),
    drawDiagram: async (text) => (await renderDiagram(fixGitGraphKeyword(text), 'light', diagramWidth)).svg,
    styles: (math) => previewRules(document.styleSheets, math) + '\n' + documentRules(pageFonts(document.documentElement)),
  };
}
