// A log's unsaved edits survive a kill: real keys into the log viewer,
// SIGKILL at random moments, and a new start that puts the edits back on the
// log's tab, never into the file. Edits of a log that another program
// rewrote meanwhile are kept aside, and the user is told where.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {start, quit, waitFor, tmp, recoveryDir, settingsPath} from './harness.mjs';
import {focusLogEditor, statusPosition, tabNames} from './logPage.mjs';
import {shown, sh} from './native.mjs';
import {checkRound, focusWindow, keys, rand, typeThenTerminate, typeUntilKilled} from './recoveryPage.mjs';

/** The log entries of the journal on disk now. */
function logEntries() {
  const out = [];
  if (!fs.existsSync(recoveryDir)) return out;
  for (const folder of fs.readdirSync(recoveryDir)) {
    const dir = path.join(recoveryDir, folder);
    if (folder === 'kept' || !fs.statSync(dir).isDirectory()) continue;
    for (const name of fs.readdirSync(dir)) {
      if (name.startsWith('log-')) out.push(JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8')));
    }
  }
  return out;
}

/** What was typed at the end of the log, as the journal holds it. */
function typedAtEnd(entry, size) {
  if (!entry) return '';
  const own = entry.runs.filter((r) => !r.inserted);
  assert.deepEqual(own, [{offset: 0, length: size}], 'the log\'s own bytes stay whole and first');
  return entry.runs.filter((r) => r.inserted).map((r) => r.text).join('');
}

async function openAt(file, keepSession) {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file], undefined, {keepSession});
  await waitFor(() => driver.executeScript('return document.querySelector(".log-editor-window .view-line") !== null'),
    15000, 'the log editor window');
  return driver;
}

async function toEnd(driver) {
  await focusLogEditor(driver);
  await focusWindow(driver);
  keys('ctrl+End');
  await waitFor(async () => {
    const [at, size] = (await statusPosition(driver)).split('/');
    return at === size;
  }, 5000, 'the end of the log');
}

const lines = (n) => Array.from({length: n}, (_, i) => `2026-12-17 10:00:${String(i % 60).padStart(2, '0')} INFO line ${i}\n`).join('');

test('SIGKILL while editing a log: the edits come back on its tab and never reach the file', async () => {
  const log = path.join(fs.mkdtempSync(path.join(tmp, 'recovery-log-')), 'service.log');
  const original = lines(3000);
  fs.writeFileSync(log, original);
  let typed = '';
  let worst = 0;
  const rounds = 6;
  for (let round = 0; round < rounds; round++) {
    const driver = await openAt(log, round > 0);
    let result;
    try {
      if (typed !== '') {
        await waitFor(async () => (await tabNames(driver))[0]?.endsWith('●'), 5000, 'the recovered edits');
        const status = await driver.executeScript('return document.querySelector(".statusbar__message")?.textContent ?? ""');
        // The announcement fades after a few seconds; the recovered tab's own line stays.
        assert.match(status, /Recovered unsaved edits of service\.log|Recovered after Tavlo ended unexpectedly/);
      }
      await toEnd(driver);
      result = await typeUntilKilled(driver, {killAfterMs: rand(400, 3000), prefix: `L${round}k`, delay: 80});
    } catch (error) {
      await quit(driver);
      throw new Error(`round ${round}: ${error.message}`);
    }
    const entry = logEntries().find((e) => e.path === log);
    const kept = typedAtEnd(entry, original.length);
    worst = Math.max(worst, checkRound(typed, kept, result, `round ${round}`));
    typed = kept;
    assert.equal(fs.readFileSync(log, 'utf8'), original, `round ${round}: the log on disk`);
  }
  console.log(`# kills: ${rounds}; largest loss: keys sent ${worst} ms before the kill`);
});

test('edits of a log rewritten meanwhile are kept aside with a message; a grown log takes them', async () => {
  const log = path.join(fs.mkdtempSync(path.join(tmp, 'recovery-log-')), 'app.log');
  fs.writeFileSync(log, lines(200));
  const editAndKill = async () => {
    const driver = await openAt(log, false);
    await toEnd(driver);
    await typeUntilKilled(driver, {killAfterMs: 2500, prefix: 'E', delay: 60});
    await waitFor(() => logEntries().some((e) => e.path === log), 1000, 'the journal entry');
  };

  // Another program appends: the edits still fit.
  await editAndKill();
  fs.appendFileSync(log, 'appended by the service\n');
  let driver = await openAt(log, true);
  try {
    await waitFor(async () => (await tabNames(driver))[0]?.endsWith('●'), 5000, 'the recovered edits');
  } finally {
    await quit(driver);
  }

  // Another program rewrites it: they do not, and say so.
  await editAndKill();
  fs.writeFileSync(log, 'rotated: a new log\n');
  fs.rmSync(settingsPath, {force: true});
  driver = await start([log], undefined, {keepSession: true});
  try {
    await waitFor(() => shown('Unsaved edits not restored'), 15000, 'the message');
    sh(`id=$(xdotool search --onlyvisible --name '^Unsaved edits not restored$' | head -1); xdotool windowfocus --sync "$id"; sleep 0.2; xdotool key Return`);
    await waitFor(() => !shown('Unsaved edits not restored'), 10000, 'the message to close');
    const kept = fs.readdirSync(path.join(recoveryDir, 'kept'));
    assert.equal(kept.length, 1);
    const aside = JSON.parse(fs.readFileSync(path.join(recoveryDir, 'kept', kept[0]), 'utf8'));
    assert.equal(aside.path, log);
    assert.match(aside.runs.filter((r) => r.inserted).map((r) => r.text).join(''), /^E0 E1 /);
    await waitFor(async () => (await tabNames(driver))[0] === 'app.log', 10000, 'the log, unedited');
    assert.equal(fs.readFileSync(log, 'utf8'), 'rotated: a new log\n');
  } finally {
    await quit(driver);
  }
});

test('SIGTERM while editing a log keeps every edit and exits 0', async () => {
  const log = path.join(fs.mkdtempSync(path.join(tmp, 'recovery-log-')), 'term.log');
  const original = lines(50);
  fs.writeFileSync(log, original);
  fs.rmSync(recoveryDir, {recursive: true, force: true});
  fs.rmSync(settingsPath, {force: true});
  const ended = await typeThenTerminate(log, () => logEntries().some((e) => e.path === log), 'typed before the signal');
  assert.deepEqual(ended, {code: 0, signal: null});
  const entry = logEntries().find((e) => e.path === log);
  assert.match(entry.runs.filter((r) => r.inserted).map((r) => r.text).join(''), /^\++typed before the signal$/);
  assert.equal(fs.readFileSync(log, 'utf8'), original);
});
