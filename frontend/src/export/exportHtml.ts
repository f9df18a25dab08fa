// Assembles a Markdown document as one self-contained HTML file: the blocks
// the preview's renderer made (already filtered), local images as data:
// URLs, diagrams drawn as SVG in the light theme, the styles inlined, and a
// content security policy that lets the file run no script and load nothing
// from anywhere. The work goes a block at a time with pauses, so that a long
// document never holds the window up and progress can be shown.
import { escapeHtml } from '../preview/filterHtml';

export interface ExportSources {
  /** A local image's data URL; rejects with the reason it cannot be had. */
  resolveImage(source: string): Promise<string>;
  /** A Mermaid diagram as SVG markup; rejects with the parser's message. */
  drawDiagram(text: string): Promise<string>;
  /** The stylesheet text; `math` asks for KaTeX's rules and fonts as well. */
  styles(math: boolean): string;
}

export interface ExportInput {
  title: string;
  /** The rendered blocks of the document, in order. */
  blocks: readonly string[];
  /** Whether local images have a folder to be relative to (the document was saved). */
  hasPath: boolean;
  sources: ExportSources;
  /** Called as blocks are done; `total` is the number of blocks. */
  onProgress?: (done: number, total: number) => void;
  /** Stops the work early when it returns true (the export was abandoned). */
  cancelled?: () => boolean;
}

/** Scripts off, nothing loaded: only inline styles and data: images and fonts. */
export const exportPolicy = "default-src 'none'; img-src data:; font-src data:; style-src 'unsafe-inline'";

export class ExportCancelled extends Error {
  constructor() {
    super('export cancelled');
  }
}

// Work between two pauses.
const sliceMs = 16;

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Everything that could run or load something, wherever it came from (a diagram's SVG too). */
function disarm(root: DocumentFragment | Element): void {
  for (const element of root.querySelectorAll('script, iframe, frame, object, embed, base, link, meta')) element.remove();
  for (const element of root.querySelectorAll('*')) {
    for (const attribute of [...element.attributes]) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.trim().toLowerCase();
      if (name.startsWith('on')) element.removeAttribute(attribute.name);
      else if ((name === 'href' || name === 'xlink:href' || name === 'src') && value.startsWith('javascript:')) {
        element.removeAttribute(attribute.name);
      }
    }
  }
}

/** A box in place of an image the file cannot hold, with its text and why. */
function brokenImage(image: HTMLImageElement, why: string): void {
  const box = image.ownerDocument.createElement('span');
  box.className = 'broken-image';
  box.setAttribute('role', 'img');
  const own = image.getAttribute('alt')?.trim() ?? '';
  const text = own !== '' ? `${own} (${why})` : why.charAt(0).toUpperCase() + why.slice(1);
  box.setAttribute('aria-label', text);
  const label = image.ownerDocument.createElement('span');
  label.className = 'broken-image__text';
  label.textContent = text;
  box.append(label);
  image.replaceWith(box);
}

function diagramError(placeholder: Element, text: string, error: unknown): void {
  const doc = placeholder.ownerDocument;
  const message = doc.createElement('p');
  message.className = 'mermaid-diagram__error';
  message.textContent = 'Could not render Mermaid diagram: ' + (error instanceof Error ? error.message : String(error));
  const source = doc.createElement('pre');
  source.className = 'mermaid-diagram__source';
  source.textContent = text;
  placeholder.replaceChildren(message, source);
  placeholder.classList.add('mermaid-diagram--error');
}

const remoteImage = /^https?:/i;

class BlockFinisher {
  private readonly images = new Map<string, Promise<string>>();

  constructor(private readonly input: ExportInput) {}

  private image(source: string): Promise<string> {
    let answer = this.images.get(source);
    if (answer === undefined) {
      answer = this.input.sources.resolveImage(source);
      this.images.set(source, answer);
    }
    return answer;
  }

  async finish(content: DocumentFragment): Promise<void> {
    // The preview's controls have nothing to do on paper or in a file.
    for (const button of content.querySelectorAll('button.code-copy')) button.remove();
    for (const box of content.querySelectorAll('input.task-box')) box.setAttribute('disabled', '');
    for (const element of content.querySelectorAll('[data-source-line]')) element.removeAttribute('data-source-line');

    const waits: Promise<void>[] = [];
    for (const image of content.querySelectorAll<HTMLImageElement>('img')) {
      const local = image.getAttribute('data-resource-src');
      if (image.hasAttribute('data-blocked-src')) {
        brokenImage(image, 'image source is blocked');
      } else if (local !== null) {
        if (!this.input.hasPath) {
          brokenImage(image, 'save the document to include images next to it');
          continue;
        }
        waits.push(
          this.image(local).then(
            (url) => {
              image.setAttribute('src', url);
              image.removeAttribute('data-resource-src');
            },
            () => brokenImage(image, 'image unavailable'),
          ),
        );
      } else if (remoteImage.test(image.getAttribute('src') ?? '')) {
        // The file loads nothing from the network: a web image cannot be in it.
        brokenImage(image, 'web image not included');
      }
    }
    for (const placeholder of content.querySelectorAll('.mermaid-diagram[data-mermaid-source]')) {
      const text = placeholder.getAttribute('data-mermaid-source') ?? '';
      placeholder.removeAttribute('data-mermaid-source');
      waits.push(
        this.input.sources.drawDiagram(text).then(
          (svg) => {
            placeholder.innerHTML = svg;
          },
          (error: unknown) => diagramError(placeholder, text, error),
        ),
      );
    }
    await Promise.all(waits);
    disarm(content);
  }
}

/** The whole file's text. */
export async function assembleHtml(input: ExportInput, doc: Document = document): Promise<string> {
  const finisher = new BlockFinisher(input);
  const parts: string[] = [];
  const total = input.blocks.length;
  let math = false;
  let sliceEnd = performance.now() + sliceMs;
  for (let i = 0; i < total; i++) {
    if (input.cancelled?.()) throw new ExportCancelled();
    const html = input.blocks[i];
    if (!math && html.includes('class="katex')) math = true;
    // A template's content is inert: its images do not load, nothing runs.
    const template = doc.createElement('template');
    template.innerHTML = html;
    await finisher.finish(template.content);
    parts.push(template.innerHTML);
    if (performance.now() >= sliceEnd) {
      input.onProgress?.(i + 1, total);
      await pause();
      sliceEnd = performance.now() + sliceMs;
    }
  }
  if (input.cancelled?.()) throw new ExportCancelled();
  input.onProgress?.(total, total);
  const css = input.sources.styles(math).replace(/<\/(style)/gi, '<\\/$1');
  return (
    '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
    `<meta http-equiv="Content-Security-Policy" content="${exportPolicy}">\n` +
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    '<meta name="generator" content="Tavlo">\n' +
    `<title>${escapeHtml(input.title)}</title>\n` +
    `<style>\n${css}\n</style>\n</head>\n` +
    '<body class="markdown-preview markdown-preview--light">\n<main class="markdown-preview__content">\n' +
    parts.join('') +
    '</main>\n</body>\n</html>\n'
  );
}
