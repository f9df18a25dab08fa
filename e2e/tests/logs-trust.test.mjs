// A log is changed only when the user edits it, and the view keeps up with a
// log that another program writes: real keys and real mouse buttons through
// the X server, a real writer process, a real primary selection.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {execFileSync, spawn} from 'node:child_process';
import {By} from 'selenium-webdriver';
import {quit, tmp, waitFor, screenshot} from './harness.mjs';
import {
  asWriter, editorText, focusLogEditor, keys, openLog, statusPosition, tabNames, typeText, waitForEditor, windowId,
} from './logPage.mjs';
import {chooseTheme} from './page.mjs';

const dir = fs.mkdtempSync(path.join(tmp, 'logs-trust-'));
after(() => fs.rmSync(dir, {recursive: true, force: true}));

// Moves the pointer over the middle of the element and presses `button` (2: middle, 4/5: wheel).
async function clickOver(driver, selector, button, times = 1) {
  const window = await driver.manage().window().getRect();
  const [x, y] = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [r.left + r.width / 2, r.top + r.height / 2];`, selector);
  execFileSync('sh', ['-c', `${windowId} && xdotool mousemove ${Math.round(window.x + x)} ${Math.round(window.y + y)} ` +
    Array(times).fill(`click ${button}`).join(' ')], {timeout: 10000});
}

const following = (driver) => driver.executeScript('return document.querySelector(".log-viewer__follow")?.getAttribute("aria-pressed") === "true"');

const numbered = (count, from = 0) =>
  Array.from({length: count}, (_, i) => `2026-12-16 10:00:00,000 [INFO] line ${String(from + i).padStart(7, '0')} of the log`).join('\n') + '\n';

// Makes `text` the X selection named (primary or clipboard), served by a process of its own
// until another program (the window itself, when its selection changes) takes it over.
function ownSelection(selection, text) {
  const owner = spawn('xclip', ['-selection', selection, '-i', '-quiet'], {stdio: ['pipe', 'ignore', 'ignore']});
  owner.stdin.end(text);
  return owner;
}

test('a middle click on a tab closes that tab and pastes nothing; over the focused editor it pastes', async () => {
  const file = path.join(dir, 'middle.log');
  const text = numbered(50);
  fs.writeFileSync(file, text);
  const driver = await openLog(file);
  const owners = [];
  try {
    await driver.executeScript('document.querySelector(\'button[aria-label="New document"]\').click()');
    await waitFor(async () => (await tabNames(driver)).length === 2, 5000, 'a second tab');
    await driver.findElement(By.css('.tab')).click();
    await waitForEditor(driver, (t) => t.includes('line 0000000'), 'the log again');
    await focusLogEditor(driver);
    await new Promise((resolve) => setTimeout(resolve, 300));
    // WebKit's own middle-click paste, taken by the editor, used to bring in the clipboard.
    owners.push(ownSelection('clipboard', 'CLIPTEXT_PASTED'), ownSelection('primary', 'PRIMARY_TEXT'));
    await new Promise((resolve) => setTimeout(resolve, 300));

    await clickOver(driver, '.tab:not(.tab--active)', 2);
    await waitFor(async () => (await tabNames(driver)).length === 1, 5000, 'the middle-clicked tab to close');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const after = await editorText(driver);
    assert.ok(!after.includes('CLIPTEXT') && !after.includes('PRIMARY_TEXT'), 'no selection went into the log');
    assert.deepEqual(await tabNames(driver), ['middle.log'], 'the log is not marked as changed');
    assert.equal(fs.readFileSync(file, 'utf8'), text);

    // The same selection still pastes where a person asks for it: over the editor that has the focus.
    owners.push(ownSelection('primary', 'PRIMARY_HERE'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    await clickOver(driver, '.log-editor-window', 2);
    await waitForEditor(driver, (t) => t.includes('PRIMARY_HERE'), 'the paste under the pointer');
    assert.ok(!(await editorText(driver)).includes('CLIPTEXT'), 'the clipboard is not what a middle click pastes');
  } finally {
    for (const owner of owners) owner.kill();
    await quit(driver);
  }
});

test('Ctrl+F, Ctrl+A, a word and Enter typed at once on a log just selected go to the find bar, never the log', async (t) => {
  const file = path.join(dir, 'select.log');
  // Larger than one editor window, so that selecting the tab reads a full 2 MiB window.
  const lines = numbered(40000).split('\n');
  lines.splice(30000, 0, '2026-12-16 10:00:01,000 [WARN] needle in the haystack');
  fs.writeFileSync(file, lines.join('\n'));
  const size = fs.statSync(file).size;
  const driver = await openLog(file);
  try {
    await driver.executeScript('document.querySelector(\'button[aria-label="New document"]\').click()');
    await waitFor(async () => (await tabNames(driver)).length === 2, 5000, 'a second tab');
    for (let round = 0; round < 3; round++) {
      // From the Markdown tab: to the log and straight into the find keys.
      execFileSync('sh', ['-c', `${windowId} && xdotool key --clearmodifiers --delay 0 ctrl+Tab ctrl+f ctrl+a && ` +
        `xdotool type --delay 0 needle && xdotool key --delay 0 Return`], {timeout: 10000});
      await waitFor(async () => driver.executeScript('return document.querySelector(".log-find__input")?.value === "needle"'),
        10000, 'the word in the find field');
      await waitForEditor(driver, (text) => text.includes('needle in the haystack'), 'the match in the editor window');
      const found = await driver.executeScript('return document.querySelector(".log-editor-window .monaco-editor").textContent');
      assert.ok(!found.includes('needleneedle'));
      assert.equal((await tabNames(driver))[0], 'select.log', `round ${round}: the log is unchanged`);
      t.diagnostic(`round ${round}: ${await driver.executeScript('return document.querySelector(".log-find__count").textContent')}`);
      keys('Escape ctrl+Tab');
      // One script, not a query of elements: the viewer goes away while the driver looks.
      await waitFor(() => driver.executeScript('return document.querySelector(".log-viewer") === null'), 5000,
        'the Markdown tab');
    }
    assert.equal(fs.statSync(file).size, size);
  } finally {
    await quit(driver);
  }
});

test('Ctrl+End and Ctrl+Home reach the end and the start of the whole log, not of the window', async () => {
  const file = path.join(dir, 'ends.log');
  fs.writeFileSync(file, numbered(60000));
  const size = fs.statSync(file).size;
  const driver = await openLog(file);
  try {
    await focusLogEditor(driver);
    keys('ctrl+End');
    await waitForEditor(driver, (text) => text.includes('line 0059999'), 'the last line');
    await waitFor(async () => await statusPosition(driver) === `${size}/${size}`, 5000, 'the position at the end');
    assert.ok(await following(driver), 'the end follows the log');
    keys('ctrl+Home');
    await waitForEditor(driver, (text) => text.includes('line 0000000'), 'the first line');
    await waitFor(async () => await statusPosition(driver) === `0/${size}`, 5000, 'the position at the start');
    assert.ok(!(await following(driver)), 'the start does not follow');
  } finally {
    await quit(driver);
  }
});

test('typed words are undone one word at a time, and the change is shown', async () => {
  const file = path.join(dir, 'undo.log');
  fs.writeFileSync(file, numbered(20000));
  const driver = await openLog(file);
  try {
    await focusLogEditor(driver);
    keys('ctrl+End');
    await waitForEditor(driver, (text) => text.includes('line 0019999'), 'the end');
    typeText('alpha beta gamma', 20);
    await waitForEditor(driver, (text) => text.includes('alpha beta gamma'), 'the typed words');
    await waitFor(async () => (await tabNames(driver))[0].endsWith('●'), 5000, 'the log marked as changed');
    keys('ctrl+Home');
    await waitForEditor(driver, (text) => text.includes('line 0000000'), 'the start');
    keys('ctrl+z');
    await waitForEditor(driver, (text) => text.includes('alpha beta ') && !text.includes('gamma'),
      'the last word undone and shown');
    keys('ctrl+z');
    await waitForEditor(driver, (text) => text.includes('alpha ') && !text.includes('beta'), 'the second word undone');
    keys('ctrl+y');
    await waitForEditor(driver, (text) => text.includes('alpha beta') && !text.includes('gamma'), 'a word redone');
  } finally {
    await quit(driver);
  }
});

test('a followed log shows new lines in the editor as they are written, and says when it is rotated or truncated', async () => {
  const file = path.join(dir, 'grow.log');
  fs.writeFileSync(file, numbered(3000));
  const driver = await openLog(file);
  let writer;
  try {
    await driver.executeScript('document.querySelector(".log-viewer__follow").click()');
    await waitFor(() => following(driver), 5000, 'following on');
    writer = spawn(process.execPath, ['-e', `
      const fs = require('node:fs');
      let n = 3000;
      const timer = setInterval(() => {
        fs.appendFileSync(${JSON.stringify(file)}, '2026-12-16 10:00:02,000 [INFO] line ' + String(n++).padStart(7, '0') + ' of the log\\n');
        if (n === 3030) { clearInterval(timer); process.exit(0); }
      }, 100);`], {stdio: 'ignore'});
    await waitForEditor(driver, (text) => text.includes('line 0003010'), 'new lines while the writer runs');
    await new Promise((resolve) => writer.on('exit', resolve));
    await waitForEditor(driver, (text) => text.includes('line 0003029'), 'the last line written');
    await waitFor(async () => await statusPosition(driver) === `${fs.statSync(file).size}/${fs.statSync(file).size}`,
      5000, 'the size and the position at the end');
    await screenshot(driver, 'log-following-dark');
    await chooseTheme(driver, 'light');
    assert.ok(await following(driver), 'still following after the theme changed');
    await screenshot(driver, 'log-following-light');

    asWriter(`fs.renameSync(${JSON.stringify(file)}, ${JSON.stringify(`${file}.1`)});
      fs.writeFileSync(${JSON.stringify(file)}, ${JSON.stringify(numbered(5, 9000000))});`);
    await waitFor(async () => driver.executeScript(
      'return document.querySelector(".log-viewer__notice")?.textContent === "grow.log was rotated — showing the new file"'),
    8000, 'the rotation notice');
    await waitForEditor(driver, (text) => text.includes('line 9000004') && !text.includes('line 0003029'), 'the new file');

    asWriter(`fs.writeFileSync(${JSON.stringify(file)}, ${JSON.stringify(numbered(2, 7000000))});`);
    await waitFor(async () => driver.executeScript(
      'return document.querySelector(".log-viewer__notice")?.textContent === "grow.log was truncated"'), 8000,
    'the truncation notice');
    await waitForEditor(driver, (text) => text.includes('line 7000001') && !text.includes('line 9000004'), 'the new content');

    // Scrolling up stops following.
    asWriter(`fs.appendFileSync(${JSON.stringify(file)}, ${JSON.stringify(numbered(398, 7000002))});`);
    await waitForEditor(driver, (text) => text.includes('line 7000399'), 'the grown log');
    await clickOver(driver, '.log-editor-window', 4, 5);
    await waitFor(async () => !(await following(driver)), 5000, 'following off after scrolling up');
  } finally {
    if (writer && writer.exitCode === null) writer.kill();
    await quit(driver);
  }
});

test('the gutter numbers lines in the whole log past line one million, and Ctrl+G goes to one', async () => {
  const file = path.join(dir, 'million.log');
  const total = 1_300_000;
  const fd = fs.openSync(file, 'w');
  try {
    for (let from = 0; from < total; from += 100_000) {
      fs.writeSync(fd, Array.from({length: 100_000}, (_, i) => `${String(from + i + 1).padStart(7, '0')} INFO ok`).join('\n') + '\n');
    }
  } finally {
    fs.closeSync(fd);
  }
  const driver = await openLog(file);
  const gutter = () => driver.executeScript(`
    return [...document.querySelectorAll('.log-editor-window .margin-view-overlays > div')]
      .map(d => d.textContent.trim()).filter(Boolean);`);
  const lineOf = async (text) => driver.executeScript(`
    const lines = [...document.querySelectorAll('.log-editor-window .view-line')];
    const row = lines.find(l => l.textContent.replace(/\u00a0/g, ' ').startsWith(arguments[0]));
    if (!row) return null;
    const top = row.getBoundingClientRect().top;
    const number = [...document.querySelectorAll('.log-editor-window .line-numbers')]
      .find(n => Math.abs(n.getBoundingClientRect().top - top) < 2);
    return number ? number.textContent.trim() : null;`, text);
  try {
    await focusLogEditor(driver);
    keys('ctrl+End');
    await waitForEditor(driver, (text) => text.includes('1300000 INFO ok'), 'the last line');
    await waitFor(async () => (await lineOf('1300000 INFO')) === '1300000', 15000, 'the last line numbered 1300000');
    keys('ctrl+g');
    await waitFor(async () => driver.executeScript('return document.activeElement?.getAttribute("aria-label") === "Go to line"'),
      5000, 'the go to line field');
    typeText('1,272,318');
    keys('Return');
    await waitForEditor(driver, (text) => text.includes('1272318 INFO ok'), 'line 1,272,318');
    await waitFor(async () => (await lineOf('1272318 INFO')) === '1272318', 10000, 'line 1272318 numbered as such');
    assert.ok((await gutter()).every((label) => /^\d+$/.test(label)), 'the gutter holds plain numbers');
    await screenshot(driver, 'log-line-numbers-dark');
    await chooseTheme(driver, 'light');
    await screenshot(driver, 'log-line-numbers-light');
  } finally {
    await quit(driver);
  }
});
