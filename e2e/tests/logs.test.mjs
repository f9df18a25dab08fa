// The log viewer in the real window: a 1 GiB log browsed, searched and
// counted; a CRLF log edited, undone and redone through the host and saved;
// a log that another program appends to and then rewrites under an edit.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {By, Key} from 'selenium-webdriver';
import {start, call, quit, screenshot, tmp, waitFor, writeSettings, settingsPath, pidsOf} from './harness.mjs';

const dir = fs.mkdtempSync(path.join(tmp, 'logs-'));
after(() => fs.rmSync(dir, {recursive: true, force: true}));

// A 1 GiB log made of 1 MiB blocks, each holding one "zebra" line, between a
// first and a last line that each hold "marker". Its counts are known by
// construction, so no scan of the file is needed to check them.
const blockCount = 1024;
const firstLine = '2026-12-16 09:59:59,000 [INFO] first-marker alpha: log opened\n';
const lastLine = '2026-12-16 23:59:59,999 [INFO] last-marker omega: END\n';
function writeBigLog(file) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < 1024 * 1024; i++) {
    const line = `2026-12-16 10:00:${String(i % 60).padStart(2, '0')},${String(i % 1000).padStart(3, '0')} ` +
      `[${['INFO', 'DEBUG', 'WARN', 'ERROR'][i % 4]}] worker-${i % 17} handled request ${i} in ${i % 500} ms\n`;
    lines.push(line);
    size += line.length;
  }
  lines.splice(lines.length >> 1, 0, '2026-12-16 10:30:00,000 [WARN] cache zebra crossing detected\n');
  const block = Buffer.from(lines.join(''));
  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, firstLine);
    for (let i = 0; i < blockCount; i++) fs.writeSync(fd, block);
    fs.writeSync(fd, lastLine);
  } finally {
    fs.closeSync(fd);
  }
  return fs.statSync(file).size;
}

const digits = (text) => text.replace(/[^\d/]/g, '');

async function bytePosition(driver) {
  const info = await driver.executeScript('return document.querySelector(".statusbar__info").textContent');
  return digits(info.split(' · ')[0]);
}

async function editorText(driver) {
  return driver.executeScript(
    'return [...document.querySelectorAll(".log-editor-window .view-line")].map(l => l.textContent).join("\\n").replace(/\\u00a0/g, " ")');
}

async function listText(driver) {
  return driver.executeScript('return [...document.querySelectorAll(".log-row .log-text")].map(c => c.textContent).join("\\n")');
}

async function countCell(driver) {
  return driver.executeScript('return document.querySelector(".log-find__count")?.textContent ?? ""');
}

async function status(driver) {
  return driver.executeScript('return document.querySelector(".statusbar__message").textContent');
}

async function waitForEditor(driver, text, what = text) {
  await waitFor(async () => (await editorText(driver)).includes(text), 10000, `the editor window to show ${what}`);
}

async function focusEditor(driver) {
  const input = await driver.findElement(By.css('.log-editor-window textarea'));
  await driver.executeScript('arguments[0].focus()', input);
  return input;
}

// One WebDriver call per argument: within one call the driver keeps a
// modifier of a chord held for the keys after it.
async function press(driver, ...keys) {
  for (const key of keys) await driver.switchTo().activeElement().sendKeys(key);
}

async function findField(driver) {
  return driver.findElement(By.css('.log-find input'));
}

test('a 1 GiB log opens at its first lines, reaches its end, and is searched and counted', async () => {
  const file = path.join(dir, 'big.log');
  const size = writeBigLog(file);
  assert.ok(size >= 1024 * 1024 * 1024);
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    await waitForEditor(driver, 'first-marker alpha');
    assert.equal(await bytePosition(driver), `0/${size}`);
    // The host named the log, with its first lines, to the page before its script ran: the first frame
    // showed the log's tab and lines, not an untitled document.
    const startFile = await driver.executeScript('return window.__tavloStartFile');
    assert.deepEqual({...startFile, lines: startFile.lines.slice(0, 1)},
      {path: file, name: 'big.log', log: true, lines: [firstLine.trimEnd()]});
    assert.equal(startFile.lines.length, 200);

    // The cursor at the end of the 2 MiB window (Ctrl+Shift+End selects to it) reads the window again around it.
    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, Key.SHIFT, Key.END));
    await waitFor(async () => Number((await bytePosition(driver)).split('/')[0]) > 2_000_000, 10000,
      'the cursor at the end of the first window');
    await press(driver, Key.chord(Key.CONTROL, Key.SHIFT, Key.END));
    await waitFor(async () => Number((await bytePosition(driver)).split('/')[0]) > 3_000_000, 10000,
      'a window read again around the cursor');
    // Ctrl+End and Ctrl+Home are the ends of the whole log.
    await press(driver, Key.chord(Key.CONTROL, Key.END));
    await waitForEditor(driver, 'last-marker omega');
    await waitFor(async () => (await bytePosition(driver)) === `${size}/${size}`, 10000, 'the end of the log');
    await press(driver, Key.chord(Key.CONTROL, Key.HOME));
    await waitFor(async () => (await bytePosition(driver)) === `0/${size}`, 10000, 'the start of the log');

    // The thumb dragged to the bottom of the bar shows the last lines in both views.
    await driver.findElement(By.css('.log-viewer__toggle')).click();
    await waitFor(async () => (await listText(driver)).includes('first-marker'), 10000, 'the first line in the list');
    const bar = await driver.findElement(By.css('.log-global-scroll'));
    const thumb = await driver.findElement(By.css('.log-global-thumb'));
    const barRect = await bar.getRect();
    await driver.actions().move({origin: thumb}).press().move({origin: bar, x: 0, y: Math.floor(barRect.height / 2) - 3})
      .release().perform();
    await waitForEditor(driver, 'last-marker omega', 'the last line');
    await waitFor(async () => (await listText(driver)).includes('last-marker omega'), 10000, 'the last line in the list');
    const [position, total] = (await bytePosition(driver)).split('/').map(Number);
    assert.equal(total, size);
    assert.ok(position > size - 65536, `the status bar follows the view to the end (${position})`);

    // Home and End on the focused bar.
    await driver.executeScript('document.querySelector(".log-global-scroll").focus()');
    await press(driver, Key.HOME);
    await waitForEditor(driver, 'first-marker alpha', 'the first line after Home');
    await waitFor(async () => (await listText(driver)).startsWith(firstLine.trimEnd()), 10000, 'the list at the start');
    await press(driver, Key.END);
    await waitForEditor(driver, 'last-marker omega', 'the last line after End');
    await press(driver, Key.HOME);
    await waitFor(async () => (await listText(driver)).startsWith(firstLine.trimEnd()), 10000, 'the list at the start');

    // Every answer the host sends the page is freed once delivered: 48 window
    // reads (96 MiB of text) leave the host's memory where it was.
    const [host] = pidsOf(driver);
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${host}/status`, 'utf8'))[1]) * 1024;
    const opened = await call(driver, 'OpenLog', file);
    assert.ok(opened.ok, opened.error);
    // The reads run in the page: only their lengths come back through the driver.
    const reads = async (n) => {
      const lengths = await driver.executeAsyncScript(
        `const [handle, size, n, done] = arguments;
         (async () => {
           const out = [];
           for (let i = 0; i < n; i++) out.push((await window.ReadLogWindow(handle, (i * 7919 * 65536) % size)).text.length);
           return out;
         })().then(done, (e) => done([String(e)]));`,
        opened.value.handle, size, n);
      assert.ok(lengths.every((l) => l > 500_000), `window reads: ${lengths}`);
    };
    await reads(8);
    const before = rss();
    await reads(48);
    const grown = rss() - before;
    await call(driver, 'CloseLog', opened.value.handle);
    assert.ok(grown < 40 * 1024 * 1024, `the host grew by ${(grown / 1048576).toFixed(0)} MiB over 48 window reads`);

    // Find forward from the top, across the whole file, and around both ends.
    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, 'f'));
    await waitFor(async () => (await driver.findElements(By.css('.log-find input'))).length === 1, 5000, 'the find bar');
    const field = await findField(driver);
    await waitFor(async () => (await driver.executeScript('return document.activeElement?.closest(".log-find") !== null')),
      5000, 'the focused find field');
    await field.sendKeys('MARKER', Key.ENTER);
    await waitFor(async () => digits(await countCell(driver)) === '1/2', 20000, 'the first match counted');
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => digits(await countCell(driver)) === '2/2', 20000, 'the second match');
    await waitForEditor(driver, 'last-marker omega', 'the match near the end');
    const selected = await driver.executeScript('return document.querySelector(".log-match--selected")?.textContent');
    assert.equal(selected, 'marker');
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => digits(await countCell(driver)) === '1/2', 20000, 'wrapping to the first match');
    await waitForEditor(driver, 'first-marker alpha', 'the first match again');
    await field.sendKeys(Key.chord(Key.SHIFT, Key.ENTER));
    await waitFor(async () => digits(await countCell(driver)) === '2/2', 20000, 'wrapping backward to the last match');

    // A count over the whole gigabyte, checked against the log's construction.
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys('Zebra');
    await waitFor(async () => digits(await countCell(driver)) === `0/${blockCount}`, 30000, 'the zebra count');
    await field.sendKeys(Key.F3);
    await waitFor(async () => digits(await countCell(driver)) === `1/${blockCount}`, 20000, 'the first zebra ranked');
    await screenshot(driver, 'log-viewer-dark-find');

    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys('absent-word-qq', Key.ENTER);
    await waitFor(async () => (await countCell(driver)) === 'No match', 30000, '"No match"');

    await field.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await driver.findElements(By.css('.log-find'))).length === 0, 5000, 'the bar to close');
  } finally {
    await quit(driver);
    fs.rmSync(file, {force: true});
  }
});

test('edits of a CRLF log go to the host, undo and redo there, and are saved', async () => {
  const file = path.join(dir, 'crlf.log');
  fs.writeFileSync(file, 'alpha\r\nbeta\r\ngamma\r\n');
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    await waitForEditor(driver, 'gamma');
    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, Key.HOME), Key.END, 'X', Key.ENTER, 'new');
    await waitForEditor(driver, 'new');
    const tab = await driver.executeScript('return document.querySelector(".tab--active .tab__name").textContent');
    assert.equal(tab, 'crlf.log ●');
    // The first log a fresh process opens gets handle 1.
    const handle = 1;
    const windowText = async () => (await call(driver, 'ReadLogWindow', handle, 0)).value.text;
    await waitFor(async () => (await windowText()) === 'alphaX\r\nnew\r\nbeta\r\ngamma\r\n', 5000, 'the edit on the host');

    // Ctrl+Z is the host's undo, a typed word at a time: the word goes, and comes back with Ctrl+Y.
    await press(driver, Key.chord(Key.CONTROL, 'z'));
    await waitFor(async () => (await windowText()) === 'alphaX\r\n\r\nbeta\r\ngamma\r\n', 5000, 'the undo on the host');
    await waitFor(async () => !(await editorText(driver)).includes('new'), 5000, 'the editor to show the undo');
    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, 'y'));
    await waitFor(async () => (await windowText()) === 'alphaX\r\nnew\r\nbeta\r\ngamma\r\n', 5000, 'the redo on the host');
    await waitForEditor(driver, 'new', 'the redo');

    // A paste larger than the window is refused before it reaches the editor.
    const refused = await driver.executeScript(
      `const input = document.querySelector('.log-editor-window textarea');
       const data = new DataTransfer();
       data.setData('text/plain', 'x'.repeat(3_000_000));
       const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true});
       input.dispatchEvent(event);
       return event.defaultPrevented;`);
    assert.ok(refused);
    assert.equal(await status(driver), 'Paste exceeds the 2 MiB editor window');

    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, 's'));
    await waitFor(async () => (await status(driver)) === 'Saved crlf.log', 10000, 'the save');
    assert.equal(fs.readFileSync(file, 'utf8'), 'alphaX\r\nnew\r\nbeta\r\ngamma\r\n');
    const cleanTab = await driver.executeScript('return document.querySelector(".tab--active .tab__name").textContent');
    assert.equal(cleanTab, 'crlf.log');
  } finally {
    await quit(driver);
  }
});

test('the list follows a growing log, and an outside rewrite of an edited log is never overwritten', async () => {
  const file = path.join(dir, 'growing.log');
  const lines = Array.from({length: 60}, (_, i) => `2026-12-16 10:00:${String(i).padStart(2, '0')},000 [INFO] line ${i}`);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  writeSettings({preferences: {theme: 'light'}});
  const driver = await start([file]);
  try {
    await waitForEditor(driver, 'line 0');
    await driver.findElement(By.css('.log-viewer__toggle')).click();
    await waitFor(async () => (await listText(driver)).includes('line 0'), 10000, 'the list');
    await driver.executeScript('const l = document.querySelector(".log-list"); l.scrollTop = l.scrollHeight;');
    await waitFor(async () => (await listText(driver)).includes('line 59'), 10000, 'the end of the list');

    fs.appendFileSync(file, '2026-12-16 10:01:00,000 [ERROR] appended by another program\n');
    await waitFor(async () => (await listText(driver)).includes('appended by another program'), 10000,
      'the appended line in the list');
    const atBottom = await driver.executeScript(
      'const l = document.querySelector(".log-list"); return l.scrollTop + l.clientHeight >= l.scrollHeight - 30;');
    assert.ok(atBottom, 'the list keeps following the end');

    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, 'f'));
    const field = await findField(driver);
    await field.sendKeys('line 1', Key.ENTER);
    await waitFor(async () => digits(await countCell(driver)) === '1/11', 20000, 'the count in the light theme');
    await screenshot(driver, 'log-viewer-light-find');
    await field.sendKeys(Key.ESCAPE);

    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, Key.HOME), 'EDIT ');
    await waitFor(async () => (await driver.executeScript(
      'return document.querySelector(".tab--active .tab__name").textContent')) === 'growing.log ●', 5000, 'the dirty tab');

    const rewritten = 'rewritten by another program\n';
    fs.writeFileSync(file, rewritten);
    // The viewer looks at the log every 1.8 s; the host then knows of the conflict.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    await focusEditor(driver);
    await press(driver, Key.chord(Key.CONTROL, 's'));
    await waitFor(async () => (await status(driver)).startsWith('log changed outside the editor'), 10000,
      'the refused save');
    assert.equal(fs.readFileSync(file, 'utf8'), rewritten);
    const leftovers = fs.readdirSync(dir).filter((name) => name.startsWith('.tavlo-log-save-'));
    assert.deepEqual(leftovers, []);
  } finally {
    await quit(driver);
  }
});

test('a log with bytes that are not UTF-8 is shown but never edited', async () => {
  const file = path.join(dir, 'binary.log');
  fs.writeFileSync(file, Buffer.concat([Buffer.from('good line\nbad '), Buffer.from([0xff, 0xfe]), Buffer.from(' bytes\n')]));
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    // One sign for each byte that is not UTF-8.
    await waitForEditor(driver, 'bad \ufffd\ufffd bytes');
    await waitFor(async () => (await status(driver)) ===
      'This window contains invalid UTF-8 or an external conflict and is view-only', 5000, 'the view-only message');
    await focusEditor(driver);
    await press(driver, 'typed');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.ok(!(await editorText(driver)).includes('typed'));
    const tab = await driver.executeScript('return document.querySelector(".tab--active .tab__name").textContent');
    assert.equal(tab, 'binary.log');
  } finally {
    await quit(driver);
  }
});
