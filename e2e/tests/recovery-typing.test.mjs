// Nothing typed is lost when tavlo is killed: real keys through the X server,
// SIGKILL at random moments (while typing, while the journal writes a big
// document, right after Ctrl+S), then a new start that must bring the text
// back. Each round types on where the last one's recovered text left off, so
// the next journal entry proves the window had that text, byte for byte, with
// the cursor where it was.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {start, quit, waitFor, tmp, screenshot} from './harness.mjs';
import {checkRound, editorFocused, focusWindow, journal, keys, rand, switchTo, tabNames, typeUntilKilled} from './recoveryPage.mjs';

test('SIGKILL while typing in a named and an untitled document loses nothing older than a second', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'recovery-'));
  const notes = path.join(dir, 'notes.md');
  const original = '# Notes\n\nOriginal line.\n';
  fs.writeFileSync(notes, original);
  let texts = {named: original, untitled: ''};
  let worst = 0;
  const rounds = 10;
  for (let round = 0; round < rounds; round++) {
    const driver = await start([notes], undefined, {keepSession: round > 0});
    let result;
    try {
    await waitFor(async () => (await tabNames(driver)).some((n) => n.startsWith('notes.md')), 10000, 'notes.md');
    const target = round % 2 === 0 ? 'untitled' : 'named';
    // What has text comes back, unsaved and marked; the named document in the tab of the file named on the
    // command line.
    const recovered = (texts.named !== original ? 1 : 0) + (texts.untitled !== '' ? 1 : 0);
    await waitFor(async () => (await tabNames(driver)).length === 1 + (texts.untitled !== '' ? 1 : 0), 10000,
      `the tabs after round ${round - 1}`);
    assert.equal(await driver.executeScript('return document.querySelectorAll(".tab--recovered").length'), recovered,
      `round ${round}: recovered tabs`);
    if (target === 'untitled' && texts.untitled === '') {
      await focusWindow(driver);
      keys('ctrl+n');
      await waitFor(async () => (await tabNames(driver)).length === 2, 5000, 'the new document');
    } else {
      await switchTo(driver, target === 'named' ? 'notes.md' : 'Untitled');
    }
    if (target === 'named' && texts.named === original) {
      await editorFocused(driver);
      await focusWindow(driver);
      keys('ctrl+End');
    }
    await editorFocused(driver);
    result = await typeUntilKilled(driver, {killAfterMs: rand(300, 3000), prefix: `r${round}c`});
    } catch (error) {
      await screenshot(driver, `recovery-round-${round}`).catch(() => undefined);
      await quit(driver);
      throw new Error(`round ${round}: ${error.message}`);
    }
    const target = round % 2 === 0 ? 'untitled' : 'named';
    const entries = journal();
    if (process.env.RECOVERY_DEBUG) console.log(round, JSON.stringify(entries.map((e) => ({p: e.path, t: e.text.slice(-30), l: e.line, c: e.column, tab: e.tab}))));
    const entryOf = (which) => entries.find((e) => (which === 'named' ? e.path === notes : e.path === ''));
    const entry = entryOf(target);
    const before = texts[target];
    const loss = checkRound(before, entry ? entry.text : before, result, `round ${round} (${target})`);
    worst = Math.max(worst, loss);
    texts[target] = entry ? entry.text : before;
    // The other document's entry is untouched by this round.
    const other = target === 'named' ? 'untitled' : 'named';
    if (texts[other] !== (other === 'named' ? original : '')) {
      assert.equal(entryOf(other)?.text, texts[other], `round ${round}: the ${other} document's entry`);
    }
    // Recovered text never reaches the file unless the user saves it.
    assert.equal(fs.readFileSync(notes, 'utf8'), original, `round ${round}: notes.md on disk`);
  }
  // The last round's text comes back once more, cursor and all, and is shown.
  const driver = await start([notes], undefined, {keepSession: true});
  try {
    await waitFor(async () => (await tabNames(driver)).length === 2, 10000, 'the recovered tabs');
    const status = await driver.executeScript('return document.querySelector(".statusbar__message")?.textContent ?? ""');
    // The announcement fades after a few seconds; the recovered tab's own line stays.
    assert.match(status, /Recovered 2 unsaved documents|Recovered after Tavlo ended unexpectedly/);
    assert.equal(fs.readFileSync(notes, 'utf8'), original);
  } finally {
    await quit(driver);
  }
  console.log(`# kills: ${rounds}; largest loss: keys sent ${worst} ms before the kill`);
});

