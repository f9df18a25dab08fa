// Task boxes in the preview, ticked with the real mouse through the X server:
// the bracket on the task's own source line changes as one edit of the
// editor, which Ctrl+Z takes back, with the editor's selection and the
// preview's scroll position left where they were.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {execFileSync} from 'node:child_process';
import {By} from 'selenium-webdriver';
import {quit, screenshot, settingsPath, waitFor} from './harness.mjs';
import {clickView, editorInput, Key, openMarkdown, previewEval, waitForPreview} from './page.mjs';
import {focusWindow, journal, keys} from './recoveryPage.mjs';

after(() => fs.rmSync(settingsPath, {force: true}));

// One editor line that is a tall block in the preview: the editor shows the
// whole text at once while the preview scrolls.
const tall = (word) => `<p>${word}${'<br>'.repeat(40)}</p>`;

// Tasks of every kind between two tall blocks, so that the preview scrolls
// both above and below them.
const text = [
  '# List',
  '',
  tall('top'),
  '',
  '1. [ ] ordered',
  '   - [ ] nested item whose text',
  '     spans two lines',
  '   - [ ] nested below it',
  '> - [x] quoted',
  '',
  '<input type=checkbox> a raw HTML box',
  '',
  tall('bottom'),
  '',
].join('\n');
const lines = text.split('\n');
const lineOf = (start) => lines.findIndex((l) => l.startsWith(start)) + 1;

const editorLines = (driver) => driver.executeScript(
  'return [...document.querySelectorAll(".editor-host .view-line")].map(l => l.textContent.replace(/\\u00a0/g, " "))');
const activeTab = (driver) => driver.executeScript('return document.querySelector(".tab--active .tab__name").textContent');
const previewScrollTop = (driver) => driver.executeScript('return document.querySelector(".markdown-preview").scrollTop');

// Clicks the centre of the box with the given source line (or the raw HTML
// box, for null) with the real mouse; returns the box's state before.
async function clickBox(driver, line) {
  const window = await driver.manage().window().getRect();
  const box = await previewEval(driver, `(() => {
    const box = ${line === null
    ? `content.querySelector('input[type=checkbox]:not([data-source-line])')`
    : `content.querySelector('input.task-box[data-source-line="${line}"]')`};
    const r = box.getBoundingClientRect();
    return {x: r.left + r.width / 2, y: r.top + r.height / 2, checked: box.checked,
      cursor: getComputedStyle(box).cursor};
  })()`);
  execFileSync('xdotool', ['mousemove', String(Math.round(window.x + box.x)), String(Math.round(window.y + box.y)),
    'click', '1'], {timeout: 5000});
  return box;
}

// A line of the source as the editor shows it and as the recovery journal keeps it.
async function waitForLine(driver, line, want, what) {
  await waitFor(async () => (await editorLines(driver)).includes(want), 5000, `the editor to show ${what}`);
  await waitFor(() => journal().some((e) => e.text.split('\n')[line - 1] === want), 10000, `the journal to keep ${what}`);
}

test('a task box clicked in the preview ticks its line, and Ctrl+Z takes it back', async () => {
  const {driver} = await openMarkdown(text);
  try {
    const nested = lineOf('   - [ ] nested below');
    await waitForPreview(driver, `content.querySelector('input.task-box[data-source-line="${nested}"]') !== null`,
      'the task boxes');
    // The rendered boxes stand for their own lines, whatever holds them.
    const boxes = await previewEval(driver,
      `[...content.querySelectorAll('input[type=checkbox]')].map(b => [b.dataset.sourceLine ?? null, b.checked, b.disabled])`);
    assert.deepEqual(boxes, [
      [String(lineOf('1. [ ]')), false, false],
      [String(lineOf('   - [ ] nested item')), false, false],
      [String(nested), false, false],
      [String(lineOf('> - [x]')), true, false],
      [null, false, true],
    ]);

    // A selection in the editor: "List" of the heading.
    const input = await editorInput(driver);
    await input.sendKeys(Key.chord(Key.CONTROL, Key.HOME));
    await input.sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.chord(Key.SHIFT, Key.END));

    // The preview scrolled down to the list, whose first item starts a pixel above the
    // point the preview holds in place (8 pixels below its top) and whose first box starts
    // below it: the element held in place is the item, which the toggle rebuilds.
    await previewEval(driver, `(() => {
      const article = content.closest('.markdown-preview');
      const item = content.querySelector('ol > li');
      article.scrollTop += item.getBoundingClientRect().top - article.getBoundingClientRect().top - 7;
    })()`);
    // Let the editor follow the preview and everything come to rest.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const scrollTop = await previewScrollTop(driver);
    assert.ok(scrollTop > 100, `the preview is scrolled (${scrollTop})`);
    const [itemTop, boxTop] = await previewEval(driver, `(() => {
      const top = content.closest('.markdown-preview').getBoundingClientRect().top;
      return [content.querySelector('ol > li'), content.querySelector('ol > li > input')]
        .map((e) => e.getBoundingClientRect().top - top);
    })()`);
    assert.ok(itemTop <= 8 && boxTop > 8, `the item (${itemTop}) and its box (${boxTop}) lie either side of the held point`);

    const clicked = await clickBox(driver, nested);
    assert.equal(clicked.checked, false);
    assert.equal(clicked.cursor, 'pointer', 'a task box looks clickable');
    await waitForLine(driver, nested, '   - [x] nested below it', 'the ticked task');
    await waitForPreview(driver, `content.querySelector('input.task-box[data-source-line="${nested}"]').checked`,
      'the ticked box');
    const after = await editorLines(driver);
    assert.ok(after.includes('   - [ ] nested item whose text'), 'the task above is left alone');
    assert.ok(after.includes('1. [ ] ordered'), 'the parent task is left alone');
    assert.equal(await activeTab(driver), 'notes.md ●', 'the document is changed');
    assert.equal(await previewScrollTop(driver), scrollTop, 'the preview stays where it was');
    await screenshot(driver, 'task-ticked');

    // A task in a block quote, opened: "[x]" becomes "[ ]".
    const quoted = lineOf('> - [x]');
    await clickBox(driver, quoted);
    await waitForLine(driver, quoted, '> - [ ] quoted', 'the opened quoted task');

    // A raw HTML box is no task: nothing changes.
    const before = await editorLines(driver);
    await clickBox(driver, null);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(await editorLines(driver), before, 'a raw HTML box edits nothing');

    // Back to the editor: its selection is still the heading's word, which typing replaces.
    await driver.executeScript('arguments[0].focus()', input);
    await focusWindow(driver);
    keys('Q');
    await waitFor(async () => (await editorLines(driver))[0] === '# Q', 5000, 'the typed word over the selection');
    // Each undo takes back one step: the typing, the quoted task, the nested task.
    keys('ctrl+z');
    await waitFor(async () => (await editorLines(driver))[0] === '# List', 5000, 'the typing undone');
    keys('ctrl+z');
    await waitFor(async () => (await editorLines(driver)).includes('> - [x] quoted'), 5000, 'the quoted task undone');
    assert.ok((await editorLines(driver)).includes('   - [x] nested below it'), 'one undo takes back one toggle');
    keys('ctrl+z');
    await waitFor(async () => (await editorLines(driver)).includes('   - [ ] nested below it'), 5000,
      'the nested task undone');
    await waitFor(async () => (await activeTab(driver)) === 'notes.md', 5000, 'the document back as saved');
    await waitForPreview(driver, `!content.querySelector('input.task-box[data-source-line="${nested}"]').checked`,
      'the preview to show the undone box');
  } finally {
    await quit(driver);
  }
});

test('with the preview alone, tasks ticked by mouse and keyboard are edits the editor can undo later', async () => {
  const {driver} = await openMarkdown('# Alone\n\n- [ ] first\n- [X] second\n');
  try {
    await clickView(driver, 'Preview');
    await waitFor(async () => (await driver.findElements(By.css('.editor-host'))).length === 0, 5000,
      'the editor to go');
    await waitForPreview(driver, `content.querySelectorAll('input.task-box').length === 2`, 'the task boxes');
    await clickBox(driver, 4);
    await waitForPreview(driver, `!content.querySelector('input.task-box[data-source-line="4"]').checked`,
      'the opened box');
    await waitFor(() => journal().some((e) => e.text === '# Alone\n\n- [ ] first\n- [ ] second\n'), 10000,
      'the journal to keep the opened task');
    assert.equal(await activeTab(driver), 'notes.md ●');

    // The box that replaced the clicked one keeps the keys: Space ticks it again.
    assert.equal(await driver.executeScript('return document.activeElement.dataset.sourceLine ?? null'), '4',
      'the new box has the focus');
    await focusWindow(driver);
    keys('space');
    await waitFor(() => journal().some((e) => e.text === '# Alone\n\n- [ ] first\n- [x] second\n'), 10000,
      'the journal to keep the task ticked from the keyboard');

    await clickView(driver, 'Split');
    const input = await editorInput(driver);
    await waitFor(async () => (await editorLines(driver)).includes('- [x] second'), 5000, 'the editor to show the edits');
    await driver.executeScript('arguments[0].focus()', input);
    await focusWindow(driver);
    keys('ctrl+z');
    await waitFor(async () => (await editorLines(driver)).includes('- [ ] second'), 5000, 'the second toggle undone');
    keys('ctrl+z');
    await waitFor(async () => (await editorLines(driver)).includes('- [X] second'), 5000, 'the first toggle undone');
    await waitFor(async () => (await activeTab(driver)) === 'notes.md', 5000, 'the document back as saved');
  } finally {
    await quit(driver);
  }
});
