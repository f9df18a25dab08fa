// Find over the preview with real keys through the X server: Ctrl+F with the
// preview focused searches the preview's content alone, never the editor,
// the tab title or the status bar that show the same word.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {By} from 'selenium-webdriver';
import {start, quit, tmp, waitFor, settingsPath, screenshot} from './harness.mjs';
import {focusWindow, keys, typeChunk} from './recoveryPage.mjs';
import {replaceEditorText} from './page.mjs';

const filler = Array.from({length: 80}, (_, i) => `Filler paragraph ${i + 1} with nothing to look for.`).join('\n\n');
// In the preview "trip" shows four times: the heading, twice in the first
// paragraph (once split by bold text) and once far down.
const source = `# Trip notes\n\nThe first trip, and a tr**ip** in two parts.\n\n${filler}\n\nThe last trip is far down.\n`;

const state = (driver) => driver.executeScript(`
  const bar = document.querySelector('.preview-find');
  const article = document.querySelector('.markdown-preview');
  const registry = window.CSS && CSS.highlights;
  const current = registry?.get('preview-find-current');
  let currentRect = null;
  let currentText = null;
  for (const r of current ?? []) {
    const range = document.createRange();
    range.setStart(r.startContainer, r.startOffset);
    range.setEnd(r.endContainer, r.endOffset);
    const box = range.getBoundingClientRect();
    currentRect = {top: box.top, bottom: box.bottom};
    currentText = range.toString();
  }
  const box = article.getBoundingClientRect();
  return {
    open: bar !== null,
    count: bar?.querySelector('.preview-find__count')?.textContent ?? null,
    focusInBar: document.activeElement?.closest('.preview-find') != null,
    focusInPreview: document.activeElement?.closest('.markdown-preview') != null,
    highlights: registry ? (registry.get('preview-find')?.size ?? 0) : -1,
    currentText,
    currentInView: currentRect !== null && currentRect.top >= box.top && currentRect.bottom <= box.bottom,
    scrollTop: article.scrollTop,
  };`);

test('Ctrl+F over the preview counts and steps through the preview alone, and Escape clears it', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'trip-'));
  const file = path.join(dir, 'trip-notes.md');
  fs.writeFileSync(file, source);
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    await waitFor(async () => (await driver.executeScript(
      'return document.querySelector(".tab--active .tab__name")?.textContent')) === 'trip-notes.md', 10000, 'the document');
    await waitFor(() => driver.executeScript(
      'return /last trip/.test(document.querySelector(".markdown-preview__content")?.textContent ?? "")'), 10000,
    'the preview');
    // The word is outside the preview too, where a search of the whole window would count it.
    assert.match(await driver.executeScript('return document.querySelector(".statusbar").textContent'), /trip-notes\.md/);
    await waitFor(() => driver.executeScript(
      'return [...document.querySelectorAll(".editor-host .view-line")].some(l => /trip/i.test(l.textContent))'), 10000,
    'the word in the editor');

    // A real click into the preview gives it the keys.
    const rect = await driver.manage().window().getRect();
    const [x, y] = await driver.executeScript(`const r = document.querySelector('.markdown-preview p').getBoundingClientRect();
      return [r.left + 10, r.top + r.height / 2];`);
    execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); ` +
      `xdotool windowfocus --sync "$id" mousemove ${Math.round(rect.x + x)} ${Math.round(rect.y + y)} click 1`], {timeout: 5000});
    await waitFor(async () => (await state(driver)).focusInPreview, 5000, 'the focus in the preview').catch(async (error) => {
      throw new Error(`${error.message}: ${await driver.executeScript('return document.activeElement?.outerHTML.slice(0, 200)')}`);
    });
    await focusWindow(driver);

    const scrolledBefore = (await state(driver)).scrollTop;
    keys('ctrl+f');
    await waitFor(async () => (await state(driver)).focusInBar, 5000, 'the find bar with the keys').catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await state(driver))} ${await driver.executeScript(
        'return document.hasFocus() + " " + document.activeElement?.outerHTML.slice(0, 200)')}`);
    });
    await typeChunk('trip', 40);
    await waitFor(async () => (await state(driver)).count === '1 of 4', 5000, 'the count of the preview\'s matches')
      .catch(async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await state(driver))}`);
      });
    let s = await state(driver);
    assert.equal(s.highlights, 4, 'every match highlighted');
    assert.equal(s.currentText, 'Trip');
    assert.equal(s.scrollTop, scrolledBefore, 'the first match was in view: nothing scrolled');

    // Enter steps, through the split match, to the one far down, which is scrolled into view.
    for (const expected of ['2 of 4', '3 of 4', '4 of 4']) {
      keys('Return');
      await waitFor(async () => (await state(driver)).count === expected, 5000, expected);
    }
    s = await state(driver);
    assert.equal(s.currentText, 'trip');
    assert.ok(s.scrollTop > scrolledBefore + 500 && s.currentInView, `the last match scrolled into view: ${JSON.stringify(s)}`);
    await screenshot(driver, 'preview-find');
    keys('Return');
    await waitFor(async () => (await state(driver)).count === '1 of 4', 5000, 'the wrap to the first match');
    keys('shift+Return');
    await waitFor(async () => (await state(driver)).count === '4 of 4', 5000, 'Shift+Enter back over the start');
    keys('shift+F3');
    await waitFor(async () => (await state(driver)).count === '3 of 4', 5000, 'Shift+F3');
    keys('F3');
    await waitFor(async () => (await state(driver)).count === '4 of 4', 5000, 'F3');

    // The preview re-renders while the bar is open: the count follows, the same match stays current.
    await replaceEditorText(driver, `A new trip on top.\n\n${source}`);
    await waitFor(async () => (await state(driver)).count === '5 of 5', 10000, 'the recount after the edit');
    assert.equal((await state(driver)).highlights, 5);

    // Escape in the bar closes it and takes the highlights away.
    await driver.findElement(By.css('.preview-find__input')).click();
    await focusWindow(driver);
    await waitFor(async () => (await state(driver)).focusInBar, 5000, 'the keys back in the bar');
    keys('Escape');
    await waitFor(async () => !(await state(driver)).open, 5000, 'the bar closed');
    s = await state(driver);
    assert.equal(s.highlights, 0);
    assert.equal(s.currentText, null);
    assert.ok(s.focusInPreview, 'the keys back in the preview');
    // The match it stopped at stays selected, for Ctrl+C.
    assert.equal(await driver.executeScript('return String(window.getSelection())'), 'trip');
  } finally {
    await quit(driver);
    fs.rmSync(dir, {recursive: true, force: true});
  }
});
