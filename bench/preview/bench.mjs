// Preview and editor timings in the real tavlo window (see README.md).
// Runs inside e2e/run's environment: E2E_SCRIPT=bench/preview/bench.mjs e2e/run
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {fileURLToPath} from 'node:url';
import {quit} from '../../e2e/tests/harness.mjs';
import {clickView, editorInput, openMarkdown, previewEval, Key} from '../../e2e/tests/page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const renderRuns = Number(process.env.PREVIEW_RENDER_RUNS ?? 5);
const typingKeys = Number(process.env.PREVIEW_TYPING_KEYS ?? 40);

// About `bytes` of Markdown: sections of headings, prose, lists, tables and
// code. The last heading names `marker`, so that its arrival in the preview
// shows that the whole text was rendered.
function bigDocument(bytes, marker) {
  const parts = [];
  let size = 0;
  for (let i = 1; size < bytes; i++) {
    const section = [
      `## Section ${i}`,
      '',
      `Paragraph ${i} with **bold**, *emphasis*, \`inline code\` and a [link](https://example.com/${i}).`,
      'It goes on for a second sentence so that the paragraph wraps in the preview pane.',
      '',
      `- item ${i}.1`,
      `- item ${i}.2 with some more words`,
      `  1. nested ${i}`,
      `- [x] done ${i}`,
      '',
      '| Name | Value | Note |',
      '|------|------:|------|',
      `| alpha | ${i} | first |`,
      `| beta | ${i * 2} | second |`,
      `| gamma | ${i * 3} | third |`,
      '',
      '```js',
      `function section${i}(x) {`,
      `  return x * ${i} + "${i}"; // comment`,
      '}',
      '```',
      '',
    ].join('\n');
    parts.push(section);
    size += Buffer.byteLength(section) + 1;
  }
  parts.push(`# ${marker}`, '');
  return parts.join('\n');
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = q => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const round = v => Math.round(v * 10) / 10;
  return {n: sorted.length, min: round(sorted[0]), median: round(at(0.5)), p95: round(at(0.95)), max: round(sorted.at(-1))};
}

// Pastes `text` over the editor's content and resolves with the times, in ms
// from the paste: the editor's content changed (the paste returned), the
// preview holds the heading `marker` (next animation frame, then the task
// after it, i.e. after painting), and every code block is coloured.
async function timedPaste(driver, text, marker) {
  const input = await editorInput(driver);
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
  return driver.executeAsyncScript(
    `let [input, text, marker, done] = arguments;
     const content = document.querySelector('.markdown-preview__content');
     // A task queued from the next animation frame runs once that frame was painted.
     const afterPaint = callback => requestAnimationFrame(() => setTimeout(callback, 0));
     const result = {};
     let t0 = 0;
     // The preview's request to its render worker: the text after the shell's 100 ms delay.
     let requested;
     const post = Worker.prototype.postMessage;
     Worker.prototype.postMessage = function (message, ...rest) {
       if (message && typeof message.text === 'string') requested = performance.now();
       return post.call(this, message, ...rest);
     };
     const rendered = () => {
       const last = content.lastElementChild;
       return last !== null && last.tagName === 'H1' && last.textContent === marker;
     };
     const coloured = () => {
       const blocks = content.querySelectorAll('code[data-language]');
       return blocks.length > 0 && blocks[blocks.length - 1].querySelector('span') !== null;
     };
     const observer = new MutationObserver(() => {
       if (result.previewMs === undefined && rendered()) {
         const seen = performance.now();
         afterPaint(() => {
           const now = performance.now();
           result.previewMs = now - t0;
           result.seenMs = seen - t0;
           if (requested !== undefined) result.requestToPaintedMs = now - requested;
         });
       }
       if (result.colouredMs === undefined && rendered() && coloured()) {
         afterPaint(() => {
           result.colouredMs = performance.now() - t0;
           observer.disconnect();
           done(result);
         });
       }
     });
     observer.observe(content, {childList: true, subtree: true});
     input.focus();
     const data = new DataTransfer();
     data.setData('text/plain', text);
     t0 = performance.now();
     input.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
     result.editorMs = performance.now() - t0;
     const fallback = setTimeout(() => { observer.disconnect(); done({...result, timedOut: true}); }, 60000);
     const finish = done;
     done = value => { clearTimeout(fallback); Worker.prototype.postMessage = post; finish(value); };`,
    input,
    text,
    marker,
  );
}

// markdown-it alone, with the preview's options, in the page's engine: the
// browser build evaluated in the page, timed on the same text.
const markdownItSource = fs.readFileSync(
  path.join(here, '..', '..', 'frontend', 'node_modules', 'markdown-it', 'dist', 'browser', 'markdown-it.umd.min.js'), 'utf8');

async function bareMarkdownIt(driver, text, runs) {
  return driver.executeScript(
    `${markdownItSource}
     ;const md = globalThis.markdownit('default', {html: true, linkify: true, typographer: false, breaks: false});
     const text = arguments[0];
     const times = [];
     for (let i = 0; i < ${runs}; i++) {
       const t0 = performance.now();
       md.render(text);
       times.push(performance.now() - t0);
     }
     return times;`,
    text,
  );
}

// `wholeParse`: each text also ends in a reference definition of its own, so
// that no region of it can be parsed alone and the whole text is parsed again.
async function renderBench(bytes, {wholeParse = false} = {}) {
  const docs = ['Marker A', 'Marker B'].map(m => ({
    marker: m,
    text: bigDocument(bytes, m) + (wholeParse ? `\n[ref]: https://example.com/${m.at(-1)}\n` : ''),
  }));
  const {driver} = await openMarkdown('# Empty\n', 'big.md');
  try {
    await driver.manage().setTimeouts({script: 90000});
    // Warm-up: Monaco's tokenizer for the code language and the first layout.
    await timedPaste(driver, docs[1].text, docs[1].marker);
    const runs = [];
    for (let i = 0; i < renderRuns; i++) {
      const doc = docs[i % 2];
      const r = await timedPaste(driver, doc.text, doc.marker);
      if (r.timedOut) throw new Error('the preview did not show the document within 60 s');
      runs.push(r);
    }
    const blocks = await previewEval(driver, 'content.querySelectorAll("[data-source-line]").length');
    const bare = await bareMarkdownIt(driver, docs[0].text, renderRuns);
    return {
      wholeParse,
      bytes: Buffer.byteLength(docs[0].text),
      lines: docs[0].text.split('\n').length,
      sourceBlocks: blocks,
      editorMs: stats(runs.map(r => r.editorMs)),
      previewShownMs: stats(runs.map(r => r.seenMs)),
      previewPaintedMs: stats(runs.map(r => r.previewMs)),
      // Present when the preview renders in a worker.
      requestToPaintedMs: runs.every(r => r.requestToPaintedMs !== undefined) ? stats(runs.map(r => r.requestToPaintedMs)) : null,
      codeColouredMs: stats(runs.map(r => r.colouredMs)),
      bareMarkdownItMs: stats(bare),
    };
  } finally {
    await quit(driver);
  }
}

// `view`: 'split' types with the preview beside the editor; 'editor' shows
// the editor alone, the same keys without any preview work, as the control.
// `journal`: false answers the recovery journal's writes at once in the page,
// so that the host writes nothing: its cost is the difference.
// `file`: type into this document instead of the generated 10,000 lines.
async function typingBench(view = 'split', {journal = true, file = ''} = {}) {
  const lines = [];
  for (let i = 1; i <= 10000; i++) {
    lines.push(i % 50 === 1 ? `## Heading ${i}` : `Line ${i} of the document with a few words, *some emphasis* and \`code\`.`);
  }
  const text = file !== '' ? fs.readFileSync(file, 'utf8') : lines.join('\n') + '\n';
  const {driver} = await openMarkdown(text, file !== '' ? path.basename(file) : 'long.md');
  try {
    await previewEval(driver, '1');
    if (view !== 'split') {
      await clickView(driver, 'Editor');
      await driver.wait(async () => (await driver.executeScript("return document.querySelector('.markdown-preview') === null || document.querySelector('.markdown-preview').offsetParent === null")), 5000);
    }
    if (!journal) await driver.executeScript('window.WriteRecoveredDocument = () => Promise.resolve(null)');
    const input = await editorInput(driver);
    // Type in the middle of the document, where the editor shows text around the cursor.
    await input.sendKeys(Key.chord(Key.CONTROL, Key.END));
    await driver.executeScript(
      `window.__typing = [];
       const input = arguments[0];
       let t0 = null;
       // The event's own time stamp is when the key reached the page, before any handler ran.
       input.addEventListener('keydown', event => {
         const now = performance.now();
         t0 = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
       }, true);
       window.addEventListener('input', () => {
         if (t0 === null) return;
         const start = t0; t0 = null;
         const changed = performance.now();
         requestAnimationFrame(() => {
           const frame = performance.now();
           setTimeout(() => window.__typing.push({changed: changed - start, frame: frame - start, painted: performance.now() - start}), 0);
         });
       });`,
      input,
    );
    const word = 'typing latency ';
    for (let i = 0; i < typingKeys; i++) {
      await input.sendKeys(word[i % word.length]);
      await driver.wait(async () => (await driver.executeScript('return window.__typing.length')) > i, 10000);
    }
    const samples = await driver.executeScript('return window.__typing');
    return {
      lines: text.split('\n').length - 1,
      bytes: Buffer.byteLength(text),
      view,
      journal,
      keys: samples.length,
      over100Ms: samples.filter(s => s.painted > 100).length,
      contentChangedMs: stats(samples.map(s => s.changed)),
      nextFrameMs: stats(samples.map(s => s.frame)),
      paintedMs: stats(samples.map(s => s.painted)),
    };
  } finally {
    await quit(driver);
  }
}

function assetSizes() {
  const dist = path.join(here, '..', '..', 'frontend', 'dist', 'assets');
  const out = {};
  for (const name of ['app.js', 'style.css']) {
    const data = fs.readFileSync(path.join(dist, name));
    out[name] = {bytes: data.length, gzip: zlib.gzipSync(data, {level: 9}).length};
  }
  return out;
}

// PREVIEW_ONLY=typing (or render) runs one half.
const only = process.env.PREVIEW_ONLY ?? '';
const results = {assets: assetSizes()};
if (only !== 'typing') {
  results.render100KiB = await renderBench(100 << 10);
  results.render1MiB = await renderBench(1 << 20);
  results.render1MiBWholeParse = await renderBench(1 << 20, {wholeParse: true});
}
if (process.env.PREVIEW_TYPING_FILE) {
  // A document of the user's choosing (the peers' 14 MB one, say), right after it opened.
  const file = process.env.PREVIEW_TYPING_FILE;
  results.typingFile = await typingBench('split', {file});
  results.typingFileEditorOnly = await typingBench('editor', {file});
} else if (only !== 'render') {
  results.typing10kLines = await typingBench('split');
  results.typing10kLinesEditorOnly = await typingBench('editor');
  results.typing10kLinesNoJournal = await typingBench('split', {journal: false});
  results.typing10kLinesEditorOnlyNoJournal = await typingBench('editor', {journal: false});
}
console.log(JSON.stringify(results, null, 2));
