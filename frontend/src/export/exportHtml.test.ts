// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { assembleHtml, ExportCancelled, exportPolicy, type ExportInput, type ExportSources } from './exportHtml';
import { renderBlocks } from './pageSources';

const png = 'data:image/png;base64,iVBORw0KGgo=';

function sources(overrides: Partial<ExportSources> = {}): ExportSources & { mathAsked: boolean[] } {
  const mathAsked: boolean[] = [];
  return {
    resolveImage: vi.fn((source: string) => (source === 'pic.png' ? Promise.resolve(png) : Promise.reject('no such file'))),
    drawDiagram: vi.fn(() => Promise.resolve('<svg xmlns="http://www.w3.org/2000/svg" class="drawn"><text>A to B</text></svg>')),
    styles: (math: boolean) => {
      mathAsked.push(math);
      return '.markdown-preview h1 { color: #1f2328; }';
    },
    ...overrides,
    mathAsked,
  };
}

async function exported(markdown: string, input: Partial<ExportInput> = {}): Promise<Document> {
  const blocks = await renderBlocks(markdown);
  const html = await assembleHtml({ title: 'Report', blocks, hasPath: true, sources: sources(), ...input });
  return new DOMParser().parseFromString(html, 'text/html');
}

const fullDocument = [
  '# Quarterly report',
  '',
  '| Region | Sales |',
  '| --- | --- |',
  '| North | 12 |',
  '',
  '![chart](pic.png)',
  '',
  'Energy: $E = mc^2$',
  '',
  '```mermaid',
  'graph TD; A-->B',
  '```',
  '',
  '```js',
  'const x = 1;',
  '```',
  '',
  '- [x] done',
  '',
  '## Summary',
  '',
].join('\n');

describe('assembleHtml', () => {
  it('makes one self-contained page of a document with headings, a table, an image, math and a diagram', async () => {
    const s = sources();
    const blocks = await renderBlocks(fullDocument);
    const page = new DOMParser().parseFromString(
      await assembleHtml({ title: 'Report', blocks, hasPath: true, sources: s }),
      'text/html',
    );
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content')).toBe(exportPolicy);
    expect(page.title).toBe('Report');
    expect(page.body.className).toBe('markdown-preview markdown-preview--light');
    expect([...page.querySelectorAll('h1, h2')].map((h) => h.textContent)).toEqual(['Quarterly report', 'Summary']);
    expect(page.querySelector('td')?.textContent).toBe('North');
    const image = page.querySelector('img');
    expect(image?.getAttribute('src')).toBe(png);
    expect(image?.hasAttribute('data-resource-src')).toBe(false);
    expect(page.querySelector('.katex')).not.toBeNull();
    expect(s.mathAsked).toEqual([true]);
    expect(page.querySelector('.mermaid-diagram > svg.drawn')?.textContent).toBe('A to B');
    expect(s.drawDiagram).toHaveBeenCalledWith('graph TD; A-->B');
    // The preview's controls and bookkeeping stay behind.
    expect(page.querySelector('.mermaid-diagram')?.hasAttribute('data-mermaid-source')).toBe(false);
    expect(page.querySelector('button')).toBeNull();
    expect(page.querySelector('[data-source-line]')).toBeNull();
    expect(page.querySelector('input.task-box')?.hasAttribute('disabled')).toBe(true);
    expect(page.querySelector('pre code')?.textContent).toBe('const x = 1;');
    expect(page.querySelector('style')?.textContent).toContain('.markdown-preview h1');
  });

  it('asks for the math styles only when the document has math', async () => {
    const s = sources();
    await assembleHtml({ title: 't', blocks: await renderBlocks('# Plain\n\ntext\n'), hasPath: true, sources: s });
    expect(s.mathAsked).toEqual([false]);
  });

  it.each([
    ['a missing local image', '![chart](gone.png)', true, 'chart (image unavailable)'],
    ['a local image of a document never saved', '![chart](pic.png)', false, 'chart (save the document to include images next to it)'],
    ['a web image', '![logo](https://example.com/logo.png)', true, 'logo (web image not included)'],
    ['a blocked source', '![x](ftp://example.com/x.png)', true, 'x (image source is blocked)'],
    ['an image without text', '![](gone.png)', true, 'Image unavailable'],
  ])('shows %s as a box with its text and why', async (_name, markdown, hasPath, text) => {
    const page = await exported(markdown, { hasPath });
    expect(page.querySelector('img')).toBeNull();
    expect(page.querySelector('.broken-image')?.getAttribute('aria-label')).toBe(text);
    expect(page.querySelector('.broken-image__text')?.textContent).toBe(text);
  });

  it('asks for an image used twice once', async () => {
    const s = sources();
    const blocks = await renderBlocks('![a](pic.png)\n\n![b](pic.png)\n');
    const html = await assembleHtml({ title: 't', blocks, hasPath: true, sources: s });
    expect(s.resolveImage).toHaveBeenCalledTimes(1);
    expect(html.split(png).length - 1).toBe(2);
  });

  it('shows a diagram that cannot be drawn with the reason and its source', async () => {
    const s = sources({ drawDiagram: () => Promise.reject(new Error('Parse error on line 1')) });
    const blocks = await renderBlocks('```mermaid\ngraph nonsense(\n```\n');
    const page = new DOMParser().parseFromString(await assembleHtml({ title: 't', blocks, hasPath: true, sources: s }), 'text/html');
    expect(page.querySelector('.mermaid-diagram--error .mermaid-diagram__error')?.textContent).toBe(
      'Could not render Mermaid diagram: Parse error on line 1',
    );
    expect(page.querySelector('.mermaid-diagram__source')?.textContent).toBe('graph nonsense(');
  });

  it('lets nothing that runs or loads through, whatever a part brings', async () => {
    const s = sources({
      drawDiagram: () =>
        Promise.resolve(
          '<svg onload="alert(1)"><script>alert(2)</script><a href=" javascript:alert(3)"><text>x</text></a>' +
            '<foreignObject><iframe src="https://example.com"></iframe></foreignObject></svg>',
        ),
      styles: () => '.markdown-preview { color: red } </style><script>alert(4)</script><style>',
    });
    const blocks = await renderBlocks('```mermaid\ngraph TD; A-->B\n```\n\n<img src="x" onerror="alert(5)">\n');
    const html = await assembleHtml({ title: '</title><script>alert(6)</script>', blocks, hasPath: true, sources: s });
    const page = new DOMParser().parseFromString(html, 'text/html');
    expect(page.querySelectorAll('script, iframe')).toHaveLength(0);
    for (const element of page.querySelectorAll('*')) {
      for (const attribute of element.attributes) {
        expect(attribute.name.startsWith('on'), `${element.tagName} ${attribute.name}`).toBe(false);
        expect(attribute.value.trim().toLowerCase().startsWith('javascript:')).toBe(false);
      }
    }
    expect(page.title).toBe('</title><script>alert(6)</script>');
    expect(page.querySelectorAll('style')).toHaveLength(1);
  });

  it('reports progress up to the whole and stops when the export is abandoned', async () => {
    const blocks = await renderBlocks(Array.from({ length: 50 }, (_, i) => `Paragraph ${i}\n`).join('\n'));
    const progress: number[] = [];
    await assembleHtml({ title: 't', blocks, hasPath: true, sources: sources(), onProgress: (done) => progress.push(done) });
    expect(progress.at(-1)).toBe(blocks.length);

    let asked = 0;
    await expect(
      assembleHtml({ title: 't', blocks, hasPath: true, sources: sources(), cancelled: () => ++asked > 3 }),
    ).rejects.toBeInstanceOf(ExportCancelled);
  });
});
