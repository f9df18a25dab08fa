// Nothing typed is lost when tavlo ends: SIGKILL while the journal writes a
// big document and right after Ctrl+S (every file stays whole, and a start
// never writes one), and SIGTERM (nothing lost at all, exit 0).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {start, waitFor, tmp, recoveryDir, logPath, writeSettings, artifacts} from './harness.mjs';
import {
  checkRound, editorFocused, focusWindow, journal, keys, rand, tabNames, typeThenTerminate, typeUntilKilled,
} from './recoveryPage.mjs';

test('SIGKILL during journal writes of a 512 KiB document and right after Ctrl+S leaves every file whole', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'recovery-big-'));
  const big = path.join(dir, 'big.md');
  const line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt.\n';
  const original = line.repeat(Math.ceil((1 << 19) / line.length));
  fs.writeFileSync(big, original);
  let text = original;
  let onDisk = original;
  let worst = 0;
  const history = [];
  const rounds = 10;
  for (let round = 0; round < rounds; round++) {
    const driver = await start([big], undefined, {keepSession: round > 0});
    await waitFor(async () => (await tabNames(driver)).some((n) => n.startsWith('big.md')), 15000, 'big.md');
    // A new start never writes the file by itself.
    assert.equal(fs.readFileSync(big, 'utf8'), onDisk, `round ${round}: the file changed at start`);
    // A user starts typing once the document is shown, preview and all.
    await waitFor(() => driver.executeScript(
      'return document.querySelector(".markdown-preview__content")?.textContent.includes("Lorem") === true'),
    20000, 'the preview');
    await editorFocused(driver);
    // Nothing to recover (none kept, or saved after all): the file opens with the cursor at its start.
    if (text === onDisk) {
      await focusWindow(driver);
      keys('ctrl+End');
    }
    const save = round % 2 === 1 ? {afterChunk: rand(0, 4)} : undefined;
    // Typing as people do (7 keys a second): at a typist's top speed a big document's preview still holds
    // keys back, which is the editor's business, not the journal's.
    const result = await typeUntilKilled(driver, {killAfterMs: rand(400, 3000), prefix: `b${round}c`, save, delay: 150});
    // The file is one whole version: the original and some of what was typed, never cut off.
    const disk = fs.readFileSync(big, 'utf8');
    const typedSoFar = text + result.sent.map((s) => s.chunk).join('');
    assert.ok(disk.startsWith(original) && typedSoFar.startsWith(disk), `round ${round}: big.md is not a whole version`);
    onDisk = disk;
    const entry = journal().find((e) => e.path === big);
    // What comes back: the journal's text; without an entry, the file as saved (or as it was).
    const kept = entry ? entry.text : disk.length > text.length ? disk : text;
    const tail = (t) => t.slice(original.length);
    history.push({round, save, before: tail(text), entry: entry && tail(entry.text), disk: tail(disk), sent: result.sent,
      killedAt: result.killedAt});
    fs.writeFileSync(path.join(artifacts, 'recovery-save-rounds.json'), JSON.stringify(history, null, 1));
    worst = Math.max(worst, checkRound(text, kept, result, `round ${round}`));
    text = kept;
  }
  console.log(`# kills: ${rounds}; largest loss: keys sent ${worst} ms before the kill`);
});

test('SIGTERM ends the window at once with exit 0 and loses nothing at all', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'recovery-term-'));
  const notes = path.join(dir, 'term.md');
  fs.writeFileSync(notes, 'start\n');
  fs.rmSync(recoveryDir, {recursive: true, force: true});
  writeSettings({logs: {log_level: 'debug'}});
  const ended = await typeThenTerminate(notes, () => journal().some((e) => e.path === notes),
    'typed right before the signal');
  assert.deepEqual(ended, {code: 0, signal: null});
  const entry = journal().find((e) => e.path === notes);
  assert.match(entry?.text ?? '', /^\++typed right before the signalstart\n$/);
  assert.equal(fs.readFileSync(notes, 'utf8'), 'start\n');
  assert.match(fs.readFileSync(logPath, 'utf8'), /signal 15 received: keeping unsaved work and ending/);
});
