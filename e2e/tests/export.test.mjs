// Export as HTML and as PDF through the title bar's menu and the real save
// dialog; the HTML opened in WebKitGTK's own browser with scripts off and
// the network unreachable, the PDF read back with poppler's tools.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {Builder} from 'selenium-webdriver';
import {artifacts, quit, screenshot, settingsPath, waitFor} from './harness.mjs';
import {inWindow} from './native.mjs';
import {openMarkdown, waitForPreview} from './page.mjs';

after(() => fs.rmSync(settingsPath, {force: true}));

// A 40×24 red PNG.
const redPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAACgAAAAYCAIAAAAH5iiXAAAAKElEQVR42mO4YGAwIIhh1OJRi0ctHrV41OJRi0ctHrV41OJRi4ePxQDOY3Q9UMIztQAAAABJRU5ErkJggg==',
  'base64');

const report = [
  '# Quarterly report',
  '',
  'Sales went up in every region.',
  '',
  '| Region | Sales |',
  '| --- | --- |',
  '| North | 12 |',
  '| South | 9 |',
  '',
  '![Red square](red.png)',
  '',
  'Energy: $E = mc^2$',
  '',
  '```mermaid',
  'graph TD; Plan-->Ship',
  '```',
  '',
  '## Details by month',
  '',
  ...Array.from({length: 40}, (_, i) => `Paragraph ${i + 1} about the month's figures, long enough to wrap on paper.\n`),
  '## Outlook',
  '',
  '```text',
  `${'a_very_long_line_without_spaces_'.repeat(8)}`,
  '```',
  '',
].join('\n');

const typePath = (p) => `xdotool key ctrl+a; xdotool type --delay 15 '${p}'; sleep 0.7; xdotool key Return`;

async function chooseExport(driver, format, shot) {
  await driver.executeScript('document.querySelector(".export-menu__button").click()');
  await waitFor(() => driver.executeScript('return document.querySelector(".export-menu__item") !== null'), 5000, 'the menu');
  if (shot) await screenshot(driver, shot);
  await driver.executeScript(`document.querySelector('[data-export-format="${format}"]').click()`);
}

const status = (driver) => driver.executeScript('return document.querySelector(".statusbar")?.textContent ?? ""');

// WebKitGTK's MiniBrowser, started by the same WebDriver: page scripts off,
// every network request sent to a proxy that does not exist.
async function browser() {
  const binary = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
  return new Builder().usingServer(process.env.TAVLO_E2E_DRIVER).withCapabilities({
    browserName: 'MiniBrowser',
    'webkitgtk:browserOptions': {binary, args: ['--automation', '--enable-javascript-markup=false', '--proxy=http://127.0.0.1:9']},
  }).build();
}

test('a document exports to one HTML file that renders alone, and to a PDF', async () => {
  const {driver, file} = await openMarkdown(report, 'report.md');
  const dir = path.dirname(file);
  fs.writeFileSync(path.join(dir, 'red.png'), redPng);
  const html = path.join(dir, 'out', 'report.html');
  const pdf = path.join(dir, 'out', 'report.pdf');
  fs.mkdirSync(path.join(dir, 'out'));
  try {
    await waitForPreview(driver, `content.querySelector('.mermaid-diagram svg') !== null`, 'the diagram');

    await chooseExport(driver, 'html', 'export-menu');
    await inWindow('Export as HTML', typePath(path.join(dir, 'out', 'report')));
    await waitFor(async () => (await status(driver)).includes(`Exported to ${html}`), 20000, 'the HTML export');
    const text = fs.readFileSync(html, 'utf8');
    assert.doesNotMatch(text, /<script/i);
    assert.match(text, /Content-Security-Policy/);

    await chooseExport(driver, 'pdf');
    await inWindow('Export as PDF', typePath(path.join(dir, 'out', 'report')));
    await waitFor(async () => (await status(driver)).includes(`Exported to ${pdf}`), 60000, 'the PDF export');
    await screenshot(driver, 'export-done');

    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf], {encoding: 'utf8'}))?.[1]);
    // Forty paragraphs and a diagram: more than one page, far fewer than ten.
    assert.ok(pages >= 2 && pages <= 6, `pages: ${pages}`);
    const printed = execFileSync('pdftotext', ['-layout', pdf, '-'], {encoding: 'utf8'});
    for (const heading of ['Quarterly report', 'Details by month', 'Outlook']) assert.match(printed, new RegExp(heading));
    // The long code line wraps instead of running off the page.
    assert.match(printed.replace(/\s+/g, ''), new RegExp('a_very_long_line_without_spaces_'.repeat(8)));
    const size = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(execFileSync('pdfinfo', [pdf], {encoding: 'utf8'}));
    // A4 (595 × 842) or Letter (612 × 792), as the locale says.
    assert.ok(size && ['595x842', '612x792'].includes(`${Math.round(size[1])}x${Math.round(size[2])}`), size?.[0]);
    execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(artifacts, 'export-pdf-page1')]);
    assert.ok(fs.existsSync(path.join(artifacts, 'export-pdf-page1.png')));
  } finally {
    await quit(driver);
  }

  // The driver runs one session at a time: the browser comes once the application has gone.
  const viewer = await browser();
  try {
    await viewer.get('file://' + html);
    await waitFor(async () => (await viewer.executeScript('return document.readyState')) === 'complete', 10000, 'the page');
    // The math fonts come from the file itself or not at all.
    await waitFor(async () => (await viewer.executeScript('return document.fonts.status')) === 'loaded', 10000, 'the fonts');
    const seen = await viewer.executeScript(`
      const image = document.querySelector('img');
      return {
        headings: [...document.querySelectorAll('h1, h2')].map((h) => h.textContent),
        cells: [...document.querySelectorAll('td')].map((c) => c.textContent),
        image: image ? {complete: image.complete, width: image.naturalWidth, inline: image.src.startsWith('data:image/png')} : null,
        diagram: document.querySelector('.mermaid-diagram svg')?.textContent ?? '',
        math: document.querySelector('.katex') !== null,
        mathFonts: [...document.fonts].filter((f) => f.family.includes('KaTeX') && f.status === 'loaded').length,
        scripts: document.scripts.length,
        fetched: performance.getEntriesByType('resource').map((e) => e.name),
      };`);
    assert.deepEqual(seen.headings, ['Quarterly report', 'Details by month', 'Outlook']);
    assert.deepEqual(seen.cells, ['North', '12', 'South', '9']);
    assert.deepEqual(seen.image, {complete: true, width: 40, inline: true});
    assert.match(seen.diagram, /Plan/);
    assert.match(seen.diagram, /Ship/);
    assert.equal(seen.math, true);
    assert.ok(seen.mathFonts > 0, 'no KaTeX font loaded');
    assert.equal(seen.scripts, 0);
    assert.deepEqual(seen.fetched.filter((name) => !name.startsWith('data:')), []);
    fs.mkdirSync(artifacts, {recursive: true});
    fs.writeFileSync(path.join(artifacts, 'export-html.png'), await viewer.takeScreenshot(), 'base64');
  } finally {
    await viewer.quit().catch(() => {});
  }
});
