// Footnotes, math, alerts, in-page links, broken images and the empty
// preview's hint in the real window, and a document full of script tricks
// that must run none of them.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {By} from 'selenium-webdriver';
import {quit, screenshot, settingsPath} from './harness.mjs';
import {chooseTheme, openMarkdown, previewEval, typeInEditor, waitForPreview} from './page.mjs';

after(() => fs.rmSync(settingsPath, {force: true}));

const extras = [
  '# Extras',
  '',
  'Jump to [the formulas](#formulas) or read a note.[^why] Euler wrote $e^{i\\pi} + 1 = 0$.',
  '',
  '> [!NOTE]',
  '> Useful information that users should know.',
  '',
  '> [!TIP]',
  '> Helpful advice for doing things better.',
  '',
  '> [!IMPORTANT]',
  '> Key information users need to know.',
  '',
  '> [!WARNING]',
  '> Urgent info that needs immediate attention.',
  '',
  '> [!CAUTION]',
  '> Advises about risks of certain actions.',
  '',
  'A missing picture: ![Team photo](missing/team.png) and a damaged one: ![Chart](data:image/png;base64,AAAA).',
  '',
  ...Array.from({length: 30}, (_, i) => `Filler paragraph ${i + 1}, so that the formulas start below the fold.\n`),
  '## Formulas',
  '',
  '$$',
  '\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}',
  '$$',
  '',
  'Inline too: $\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$ and an inline note.^[Written in place.]',
  '',
  ...Array.from({length: 30}, (_, i) => `Closing paragraph ${i + 1}, so that the heading can reach the top.\n`),
  '[^why]: Because footnotes keep the text short.',
  '',
].join('\n');

async function scrolledTo(driver, selector) {
  return previewEval(driver, `(() => {
    const target = content.querySelector(${JSON.stringify(selector)});
    const article = content.closest('.markdown-preview');
    return Math.abs(target.getBoundingClientRect().top - article.getBoundingClientRect().top) < 4;
  })()`);
}

test('footnotes, math and alerts render, and in-page links scroll the preview', async () => {
  const {driver} = await openMarkdown(extras, 'extras.md');
  try {
    await waitForPreview(driver, `content.querySelectorAll('.broken-image').length >= 1`, 'a broken-image box');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const shown = await previewEval(driver, `({
      alerts: [...content.querySelectorAll('.markdown-alert')].map(a =>
        a.className + ':' + a.querySelector('.markdown-alert__title').textContent),
      quotes: content.querySelectorAll('blockquote').length,
      notes: [...content.querySelectorAll('.footnotes li')].map(li => li.id + ':' + li.textContent.trim()),
      refs: [...content.querySelectorAll('.footnote-ref a')].map(a => a.getAttribute('href')),
      formulas: content.querySelectorAll('.katex').length,
      display: content.querySelectorAll('.math-block .katex-display').length,
      mathFont: getComputedStyle(content.querySelector('.katex .mathnormal')).fontFamily,
      mathFontLoaded: document.fonts.check('italic 16px KaTeX_Math'),
      broken: [...content.querySelectorAll('.broken-image')].map(b => ({
        text: b.textContent, visible: b.getBoundingClientRect().width > 20,
        imageShown: getComputedStyle(b.previousElementSibling).display !== 'none',
      })),
      headingIds: [...content.querySelectorAll('h1, h2')].map(h => h.id),
    })`);
    assert.deepEqual(shown.alerts, [
      'markdown-alert markdown-alert--note:Note',
      'markdown-alert markdown-alert--tip:Tip',
      'markdown-alert markdown-alert--important:Important',
      'markdown-alert markdown-alert--warning:Warning',
      'markdown-alert markdown-alert--caution:Caution',
    ]);
    assert.equal(shown.quotes, 0);
    assert.deepEqual(shown.notes, [
      'user-content-fn1:Because footnotes keep the text short. ↩︎',
      'user-content-fn2:Written in place. ↩︎',
    ]);
    assert.deepEqual(shown.refs, ['#fn1', '#fn2']);
    assert.equal(shown.formulas, 3);
    assert.equal(shown.display, 1);
    assert.match(shown.mathFont, /KaTeX_Math/);
    assert.deepEqual(shown.broken, [
      {text: 'Team photo (image unavailable)', visible: true, imageShown: false},
      {text: 'Chart', visible: true, imageShown: false},
    ]);
    assert.deepEqual(shown.headingIds, ['user-content-extras', 'user-content-formulas']);
    // The math font is embedded in the page: it is there although nothing may be loaded from elsewhere.
    await driver.executeAsyncScript('document.fonts.ready.then(arguments[arguments.length - 1])');
    assert.equal(await driver.executeScript(`return document.fonts.check('italic 16px KaTeX_Math')`), true);
    await screenshot(driver, 'markdown-extras-dark');

    // An in-page link scrolls the preview to its heading, and the host opens nothing.
    const tabsBefore = await driver.executeScript('return document.querySelectorAll(".tab").length');
    await driver.findElement(By.css('.markdown-preview__content a[href="#formulas"]')).click();
    await waitForPreview(driver, 'true', 'the click');
    await driverWait(driver, () => scrolledTo(driver, '#user-content-formulas'), 'the formulas heading at the top');
    await screenshot(driver, 'markdown-extras-formulas-dark');
    // The footnote's way back leads to its reference.
    await driver.executeScript(`document.querySelector('.markdown-preview').scrollTop = 1e6`);
    await driver.findElement(By.css('.markdown-preview__content #user-content-fn1 .footnote-backref')).click();
    await driverWait(driver, () => scrolledTo(driver, '#user-content-fnref1'), 'the footnote reference at the top');
    assert.equal(await driver.executeScript('return document.querySelectorAll(".tab").length'), tabsBefore);
    assert.equal(await driver.executeScript('return document.querySelector(".statusbar").textContent.includes("rror")'),
      false);

    await chooseTheme(driver, 'light');
    await driver.executeScript(`document.querySelector('.markdown-preview').scrollTop = 0`);
    await screenshot(driver, 'markdown-extras-light');
  } finally {
    await quit(driver);
  }
});

async function driverWait(driver, predicate, what) {
  const end = Date.now() + 5000;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('an empty document shows what to do until the first key', async () => {
  const {driver} = await openMarkdown('', 'empty.md');
  try {
    const hint = () => driver.executeScript(
      'return document.querySelector(".markdown-preview__empty")?.textContent ?? null');
    await driverWait(driver, async () => (await hint()) !== null, 'the hint');
    assert.match(await hint(), /Type Markdown in the editor.*open a file with Ctrl\+O.*drop a Markdown file or a log/);
    await screenshot(driver, 'markdown-empty-dark');
    await chooseTheme(driver, 'light');
    await screenshot(driver, 'markdown-empty-light');

    // Real key presses: the hint makes way for the text, and a typed in-page link works.
    await typeInEditor(driver, '# Hello there\n\n[top](#hello-there)');
    await waitForPreview(driver, `content.querySelector('a[href="#hello-there"]') !== null`, 'the typed link');
    assert.equal(await hint(), null);
    assert.equal(await previewEval(driver, `content.querySelector('h1').id`), 'user-content-hello-there');
  } finally {
    await quit(driver);
  }
});

test('script tricks in a document run nothing in the real window', async () => {
  const tricks = [
    '<img src=x onerror="window.tavloPwned = 1">',
    '<script>window.tavloPwned = 2</script>',
    '<svg onload="window.tavloPwned = 3"></svg>',
    '<details open ontoggle="window.tavloPwned = 4">x</details>',
    '[click me](javascript:window.tavloPwned=5)',
    '<a href="javascript:window.tavloPwned=6">raw link</a>',
    '![x](x" onerror="window.tavloPwned=7)',
    '> [!NOTE] <img src=x onerror="window.tavloPwned = 8">',
    '$\\href{javascript:window.tavloPwned=9}{formula link}$',
    '<p id="tavloPwned">clobber</p>',
    '[x](#tavloPwned)',
  ].join('\n\n');
  const {driver} = await openMarkdown(tricks + '\n\nend of tricks\n', 'tricks.md');
  try {
    await waitForPreview(driver, `content.textContent.includes('end of tricks')`, 'the tricks');
    // Everything a user might click.
    for (const text of ['click me', 'formula link', 'x']) {
      const links = await driver.findElements(By.xpath(`//div[contains(@class,"markdown-preview__content")]//a[normalize-space(.)="${text}"]`));
      for (const link of links) await link.click().catch(() => {});
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await driver.executeScript('return typeof window.tavloPwned'), 'undefined');
    assert.equal(await previewEval(driver, `content.querySelectorAll('script, iframe, [onerror], [onload], [ontoggle]').length`), 0);
  } finally {
    await quit(driver);
  }
});
