// Log analysis with real keys and the mouse: a regular expression in the find
// bar, the pane of matching lines (Ctrl+Shift+F) that follows a growing log,
// and a click in it that shows the line in the editor.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {configDir, quit, screenshot, tmp, waitFor} from './harness.mjs';
import {asWriter, focusLogEditor, keys, openLog, statusPosition, typeText, windowId} from './logPage.mjs';

const dir = fs.mkdtempSync(path.join(tmp, 'logs-analysis-'));
after(() => fs.rmSync(dir, {recursive: true, force: true}));

// About 12 MB: one line in 97 is an error with a code, the rest is noise that
// also says "error" in lower case, which the pattern below must not take.
function makeLog(file) {
  const lines = [];
  for (let i = 0; i < 200000; i++) {
    if (i % 97 === 5) lines.push(`2026-12-17 04:00:${String(i % 60).padStart(2, '0')} ERROR code=${i % 1000} disk ${i}`);
    else lines.push(`2026-12-17 04:00:${String(i % 60).padStart(2, '0')} INFO no error in request ${i} done`);
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return lines;
}

const pane = (driver) => driver.executeScript(`
  const p = document.querySelector('section.log-filter');
  if (!p) return null;
  return {
    state: p.dataset.state, total: Number(p.dataset.total),
    status: p.querySelector('.log-filter__status')?.textContent ?? '',
    rows: [...p.querySelectorAll('.log-filter__row:not(.log-filter__row--pending)')].map((r) => ({
      offset: Number(r.dataset.logOffset), index: Number(r.dataset.filterIndex),
      text: r.querySelector('.log-text')?.textContent ?? '',
      marks: [...r.querySelectorAll('.log-match')].map((m) => m.textContent),
    })),
  };`);

function click(x, y) {
  execFileSync('sh', ['-c', `${windowId} && xdotool mousemove --window "$id" ${Math.round(x)} ${Math.round(y)} click 1`],
    {timeout: 10000});
}

test('a regular expression lists its lines in the pane, which follows the log, and a click shows the line', async () => {
  const file = path.join(dir, 'service.log');
  const lines = makeLog(file);
  const re = /ERROR code=7\d\b/;
  const offsets = [];
  let at = 0;
  for (const line of lines) {
    if (re.test(line)) offsets.push(at);
    at += Buffer.byteLength(line) + 1;
  }
  const driver = await openLog(file);
  try {
    keys('ctrl+f');
    typeText('ERROR code=7\\d\\b');
    keys('alt+r ctrl+shift+f');
    await waitFor(async () => {
      const shown = await pane(driver);
      return shown?.state === 'done' && shown.rows.length > 5;
    }, 15000, 'the pane to list every matching line');
    let p = await pane(driver);
    assert.equal(p.total, offsets.length);
    assert.equal(p.status, `${offsets.length.toLocaleString()} matching lines`);
    assert.deepEqual(p.rows.slice(0, 5).map((r) => r.offset), offsets.slice(0, 5));
    assert.match(p.rows[0].text, /ERROR code=7\d disk/);
    // The colouring may split a match into several marked pieces.
    assert.match(p.rows[0].marks.join(''), /^ERROR code=7\d$/, 'the match is highlighted');
    await screenshot(driver, 'logs-analysis-filter-dark');

    // A click on the fourth row: the editor shows that line, the pane stays.
    const rect = await driver.executeScript(`
      const r = document.querySelector('.log-filter__row[data-filter-index="3"]').getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2};`);
    click(rect.x, rect.y);
    await waitFor(async () => (await statusPosition(driver)).split('/')[0] === String(offsets[3]), 10000,
      'the editor at the clicked line');
    assert.ok(await pane(driver), 'the pane is still shown');

    // The position bar maps the matches; a click on the mark of the eleventh goes to it.
    await waitFor(() => driver.executeScript('return document.querySelector(".log-match-map") !== null'), 10000,
      'the match map');
    const size = fs.statSync(file).size;
    const bar = await driver.executeScript(`
      const r = document.querySelector('.log-global-scroll').getBoundingClientRect();
      return {x: r.left + r.width / 2, top: r.top, height: r.height};`);
    click(bar.x, bar.top + (offsets[10] / size) * bar.height + 1);
    // The match starts after the line's time stamp.
    const match = offsets[10] + '2026-12-17 04:00:00 '.length;
    await waitFor(async () => (await statusPosition(driver)).split('/')[0] === String(match), 10000,
      'the editor at the match under the mark');
    await screenshot(driver, 'logs-analysis-map-dark');

    // Another program appends matching lines: they join the list by themselves.
    asWriter(`fs.appendFileSync(${JSON.stringify(file)},
      '2026-12-17 05:00:00 ERROR code=77 appended 1\\n2026-12-17 05:00:01 ERROR code=78 appended 2\\n');`);
    await waitFor(async () => (await pane(driver))?.total === offsets.length + 2, 15000, 'the appended lines in the pane');

    // Ctrl+Shift+F again hides the pane.
    keys('ctrl+shift+f');
    await waitFor(async () => (await pane(driver)) === null, 5000, 'the pane to close');
  } finally {
    await quit(driver);
  }
});

// The byte offset of 1-based line `n` of `lines`.
const lineOffset = (lines, n) => lines.slice(0, n - 1).reduce((sum, line) => sum + Buffer.byteLength(line) + 1, 0);

async function goToLine(driver, n) {
  keys('ctrl+g');
  await waitFor(() => driver.executeScript('return document.activeElement?.closest(".log-goto") !== null'), 5000,
    'the go-to field');
  typeText(String(n));
  keys('Return');
}

test('Ctrl+F2 marks lines, F2 and Shift+F2 go round them, and the marks are there after a restart', async () => {
  fs.rmSync(path.join(configDir, 'marks.json'), {force: true});
  const file = path.join(dir, 'marked.log');
  const lines = makeLog(file);
  const [first, second] = [lineOffset(lines, 50), lineOffset(lines, 2000)];
  let driver = await openLog(file);
  try {
    await focusLogEditor(driver);
    for (const n of [2000, 50]) {
      await goToLine(driver, n);
      await waitFor(async () => (await statusPosition(driver)).split('/')[0] === String(lineOffset(lines, n)), 10000,
        `the cursor on line ${n}`);
      keys('ctrl+F2');
    }
    await waitFor(() => driver.executeScript('return document.querySelectorAll(".log-mark-tick").length === 2'), 5000,
      'two marks on the position bar');
    await waitFor(() => driver.executeScript('return document.querySelector(".log-editor-window .log-mark-gutter") !== null'),
      5000, 'the gutter marker of the marked line on screen');
    keys('ctrl+Home');
    await waitFor(async () => (await statusPosition(driver)).startsWith('0/'), 5000, 'the start');
    for (const [key, want] of [['F2', first], ['F2', second], ['F2', first], ['shift+F2', second]]) {
      keys(key);
      await waitFor(async () => (await statusPosition(driver)).split('/')[0] === String(want), 10000,
        `${key} to reach byte ${want}`);
    }
    await screenshot(driver, 'logs-analysis-marks-dark');
  } finally {
    await quit(driver);
  }

  // Kept per log: a new start shows them, and the pane lists them on their own.
  driver = await openLog(file);
  try {
    await waitFor(() => driver.executeScript('return document.querySelectorAll(".log-mark-tick").length === 2'), 10000,
      'the marks back after a restart');
    await focusLogEditor(driver);
    keys('F2');
    await waitFor(async () => (await statusPosition(driver)).split('/')[0] === String(first), 10000, 'F2 to the first mark');
    keys('ctrl+shift+f');
    await waitFor(() => driver.executeScript('return document.querySelector("button.log-filter__marks-only") !== null'),
      5000, 'the pane');
    await driver.executeScript('document.querySelector("button.log-filter__marks-only").click()');
    await waitFor(async () => {
      const shown = await pane(driver);
      return shown?.rows.length === 2;
    }, 10000, 'the marked lines in the pane');
    const shown = await pane(driver);
    assert.equal(shown.status, '2 marked lines');
    assert.deepEqual(shown.rows.map((r) => r.text), [lines[49], lines[1999]]);
  } finally {
    await quit(driver);
  }
});

test('a highlighter colours the lines it matches, and is kept for the next start', async () => {
  fs.rmSync(path.join(configDir, 'highlighters.json'), {force: true});
  const file = path.join(dir, 'coloured.log');
  makeLog(file);
  const redLines = (driver) => driver.executeScript(
    'return document.querySelectorAll(".log-editor-window .view-overlays .log-highlight--red").length');
  let driver = await openLog(file);
  try {
    await driver.executeScript('document.querySelector(".log-viewer__highlighters").click()');
    await waitFor(() => driver.executeScript('return document.querySelector("button.log-highlighters__add:not([disabled])") !== null'),
      5000, 'the highlighters popover');
    await driver.executeScript('document.querySelector("button.log-highlighters__add").click()');
    await waitFor(() => driver.executeScript('return document.querySelector(".log-highlighters__rule input.log-highlighters__pattern") !== null'),
      5000, 'a new rule');
    await driver.executeScript('document.querySelector(".log-highlighters__rule input.log-highlighters__pattern").focus()');
    typeText('code=5 ');
    await driver.executeScript('document.querySelector(".log-highlighters__rule input[type=radio][value=red]").click()');
    await waitFor(async () => (await redLines(driver)) === 1, 5000, 'the one line with "code=5 " coloured red');
    keys('Escape');
    await screenshot(driver, 'logs-analysis-highlighter-dark');
    await new Promise((resolve) => setTimeout(resolve, 700));
  } finally {
    await quit(driver);
  }
  driver = await openLog(file);
  try {
    await waitFor(async () => (await redLines(driver)) === 1, 10000, 'the rule kept for the next start');
  } finally {
    await quit(driver);
  }
});
