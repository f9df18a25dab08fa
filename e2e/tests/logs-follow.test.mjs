// The navigation list keeps following the end of a log that another program
// writes much faster than one read of lines returns, never going blank
// meanwhile, and goes on following it when the log is rotated.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {spawn} from 'node:child_process';
import {By, Key} from 'selenium-webdriver';
import {start, quit, tmp, waitFor, settingsPath} from './harness.mjs';

const dir = fs.mkdtempSync(path.join(tmp, 'logs-follow-'));
after(() => fs.rmSync(dir, {recursive: true, force: true}));

// The viewer looks at the log this often (LogViewer's poll).
const pollMs = 1800;
const linesPerTurn = 2000;
const turnMs = 300;
const writeMs = 6000;

const lineText = (n) => `2026-12-16 10:00:00,000 [INFO] follow ${String(n).padStart(7, '0')} appended by the writer`;

// Another program: appends whole lines in bursts, then prints the number of
// the last line it wrote and exits. With a rotation time it also rotates the
// log once, as log rotation does: the file keeps a second name and a new
// empty one is renamed over its path, which thus never names nothing. It stops on its own if the test goes away.
const writerScript = `
const fs = require('node:fs');
const [file, first, perTurn, turnMs, writeMs, rotateMs] = process.argv.slice(1);
const text = ${lineText.toString()};
let n = Number(first);
const started = Date.now();
let rotated = Number(rotateMs) === 0;
const timer = setInterval(() => {
  if (!rotated && Date.now() - started >= Number(rotateMs)) {
    rotated = true;
    fs.linkSync(file, file + '.1');
    fs.writeFileSync(file + '.new', '');
    fs.renameSync(file + '.new', file);
  }
  const lines = [];
  for (let i = 0; i < Number(perTurn); i++) lines.push(text(n++));
  fs.appendFileSync(file, lines.join('\\n') + '\\n');
  if (Date.now() - started >= Number(writeMs)) {
    clearInterval(timer);
    process.stdout.write(String(n - 1));
    process.exit(0);
  }
}, Number(turnMs));
process.on('disconnect', () => process.exit(1));
`;

function startWriter(file, first, rotateMs = 0) {
  const args = [file, first, linesPerTurn, turnMs, writeMs, rotateMs].map(String);
  const child = spawn(process.execPath, ['-e', writerScript, ...args], {stdio: ['ignore', 'pipe', 'inherit', 'ipc']});
  let out = '';
  child.stdout.on('data', (data) => (out += data));
  const done = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(Number(out)) : reject(new Error(`the writer exited with ${code}`))));
  });
  return {child, done};
}

// What the list shows: its number of drawn rows, the text of its last line,
// whether it is scrolled to its bottom, and the position bar's value and maximum.
async function listState(driver) {
  return driver.executeScript(`
    const list = document.querySelector('.log-list');
    const rows = [...document.querySelectorAll('.log-list .log-row')];
    const last = rows.at(-1);
    const bar = document.querySelector('.log-global-scroll');
    return {
      rows: rows.length,
      lastText: last ? last.querySelector('.log-text').textContent : '',
      atBottom: list !== null && list.scrollTop + list.clientHeight >= list.scrollHeight - 2,
      barNow: Number(bar.getAttribute('aria-valuenow')),
      barMax: Number(bar.getAttribute('aria-valuemax')),
    };`);
}

// Opens a log of `initial` lines, shows the navigation list and presses End on the position bar.
async function openAtEnd(file, initial) {
  fs.writeFileSync(file, Array.from({length: initial}, (_, i) => lineText(i)).join('\n') + '\n');
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    await waitFor(async () => (await driver.findElements(By.css('.log-viewer__toggle'))).length === 1, 10000, 'the log viewer');
    await driver.findElement(By.css('.log-viewer__toggle')).click();
    await waitFor(async () => (await listState(driver)).rows > 0, 10000, 'the navigation list');
    await driver.executeScript('document.querySelector(".log-global-scroll").focus()');
    await driver.switchTo().activeElement().sendKeys(Key.END);
    await waitFor(async () => (await listState(driver)).lastText === lineText(initial - 1), 10000,
      'the list at the end after End');
  } catch (error) {
    await quit(driver);
    throw error;
  }
  return driver;
}

// Two looks at the log after the writer stopped: the second one sees the final size at the latest.
async function expectFollowedTo(driver, file, last) {
  await waitFor(async () => (await listState(driver)).lastText === lineText(last), 2 * pollMs + 500,
    `the list's last row to show the last line written (${last})`);
  const end = await listState(driver);
  assert.ok(end.atBottom, 'the list stays scrolled to its bottom');
  assert.equal(end.barMax, fs.statSync(file).size);
  assert.equal(end.barNow, end.barMax, 'the thumb stands at the end of the bar');
}

test('the list follows the end of a log written faster than it reads, and never goes blank', async (t) => {
  const file = path.join(dir, 'fast.log');
  const initial = 1000;
  const driver = await openAtEnd(file, initial);
  let writer = null;
  try {
    writer = startWriter(file, initial);
    let writing = true;
    writer.done.finally(() => (writing = false)).catch(() => undefined);
    const samples = [];
    while (writing) {
      samples.push(await listState(driver));
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const last = await writer.done;
    assert.ok(last >= initial + 10 * linesPerTurn, `the writer wrote its lines (last ${last})`);

    assert.ok(samples.length >= 10, `samples taken while the log grew (${samples.length})`);
    const blank = samples.filter((sample) => sample.rows === 0);
    assert.equal(blank.length, 0, `the list was blank in ${blank.length} of ${samples.length} samples`);
    // It moved on with the log while the writer ran, not only once it stopped.
    const shown = new Set(samples.map((sample) => sample.lastText));
    shown.delete(lineText(initial - 1));
    assert.ok(shown.size >= 1, 'the list showed newer lines while the log grew');
    const following = samples.filter((sample) => sample.atBottom && sample.barNow === sample.barMax).length;
    t.diagnostic(`${samples.length} samples while writing: ${following} with the list at its bottom and the thumb at ` +
      `the end, ${shown.size} newer last lines shown`);

    await expectFollowedTo(driver, file, last);
  } finally {
    if (writer && writer.child.exitCode === null) writer.child.kill();
    await quit(driver);
  }
});

test('a followed log that is rotated is followed in its new file', async () => {
  const file = path.join(dir, 'rotated.log');
  const initial = 1000;
  const driver = await openAtEnd(file, initial);
  let writer = null;
  try {
    // Rotated halfway, so that the viewer looks at the new file a few times while it grows.
    writer = startWriter(file, initial, writeMs / 2);
    const last = await writer.done;
    assert.ok(fs.existsSync(`${file}.1`), 'the writer rotated the log');
    await expectFollowedTo(driver, file, last);
  } finally {
    if (writer && writer.child.exitCode === null) writer.child.kill();
    await quit(driver);
  }
});
