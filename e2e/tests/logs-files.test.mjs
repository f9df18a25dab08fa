// Any text file opens as a log, positions stay exact over bytes that are not
// UTF-8, colours follow words, and an edited log that another program writes
// to is saved with what it wrote, or the user is told in a message box why not.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {spawnSync} from 'node:child_process';
import {call, quit, screenshot, tmp, waitFor} from './harness.mjs';
import {
  asWriter, editAtStart, editorText, focusLogEditor, keys, openLog, statusPosition, tabNames, typeText,
} from './logPage.mjs';
import {inWindow} from './native.mjs';

const dir = fs.mkdtempSync(path.join(tmp, 'logs-files-'));
after(() => fs.rmSync(dir, {recursive: true, force: true}));

// Answers the visible window titled `title` with keys, again until it is gone
// (a key sent before the focus moved is lost).
async function answerWhenShown(title, keyList) {
  let pressed = false;
  const shown = () => spawnSync('sh', ['-c', 'for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done'],
    {encoding: 'utf8'}).stdout.trim().split('\n').join(', ');
  await waitFor(() => {
    const r = spawnSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '^${title}$' | head -1); ` +
      `[ -n "$id" ] || exit 3; xdotool windowfocus "$id"; sleep 0.2; ${keyList}`], {timeout: 10000});
    if (r.status === 3) return pressed;
    pressed = pressed || r.status === 0;
    return false;
  }, 15000, `the "${title}" window to be answered`).catch((error) => {
    throw new Error(`${error.message} (windows: ${shown()})`);
  });
}

const numbered = (count, tag = 'old') =>
  Array.from({length: count}, (_, i) => `2026-12-16 10:00:00,000 [INFO] ${tag} line ${i}`).join('\n') + '\n';

async function alive(driver) {
  try {
    return (await call(driver, 'GetVersion')).ok;
  } catch {
    return false;
  }
}

test('an edited log that another program appends to is saved with the edit and every appended line', async () => {
  const file = path.join(dir, 'growing.log');
  const original = numbered(100);
  fs.writeFileSync(file, original);
  const driver = await openLog(file);
  try {
    await editAtStart(driver, 'EDITED ');
    const appended = '2026-12-16 10:00:05,000 [WARN] written while the log was edited\n'.repeat(3);
    // Another program appends, a line at a time.
    asWriter(`for (const line of ${JSON.stringify(appended.split(/(?<=\n)/))}) fs.appendFileSync(${JSON.stringify(file)}, line);`);
    // The viewer looks at the log every 1.8 s; the save itself must cope either way.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    keys('ctrl+s');
    await waitFor(async () => (await tabNames(driver))[0] === 'growing.log', 10000, 'the save to finish');
    assert.equal(fs.readFileSync(file, 'utf8'), 'EDITED ' + original + appended);
  } finally {
    await quit(driver);
  }
});

test('a replaced log refuses the save in a message box, Save As writes the edited view, and the quit question\'s Save says why it could not', async () => {
  const file = path.join(dir, 'rotated.log');
  const original = numbered(100);
  fs.writeFileSync(file, original);
  const driver = await openLog(file);
  try {
    await editAtStart(driver, 'MINE ');
    asWriter(`fs.renameSync(${JSON.stringify(file)}, ${JSON.stringify(`${file}.1`)});
      fs.writeFileSync(${JSON.stringify(file)}, ${JSON.stringify(numbered(5, 'new'))});`);
    keys('ctrl+s');
    await answerWhenShown('Save failed', 'xdotool key Escape');
    assert.ok((await tabNames(driver))[0].endsWith('●'), 'the edit is still there, unsaved');
    assert.equal(fs.readFileSync(file, 'utf8'), numbered(5, 'new'), 'the new log was not overwritten');

    const copy = path.join(dir, 'rotated-copy');
    keys('ctrl+shift+s');
    await inWindow('Save log file', `xdotool key ctrl+a; xdotool type --delay 15 '${copy}'; sleep 0.7; xdotool key Return`);
    await waitFor(() => fs.existsSync(copy), 10000, 'the copy').catch(async (error) => {
      const status = await driver.executeScript('return document.querySelector(".statusbar").textContent');
      throw new Error(`${error.message} (status: ${status}; files: ${fs.readdirSync(dir).join(', ')})`);
    });
    await waitFor(async () => (await tabNames(driver))[0] === 'rotated-copy', 10000, 'the tab to name the copy');
    assert.equal(fs.readFileSync(copy, 'utf8'), 'MINE ' + original);

    // Edited again, and the copy rewritten under it: the quit question's Save must say why it cannot save.
    await editAtStart(driver, 'AGAIN ');
    fs.writeFileSync(copy, 'rewritten\n');
    await driver.executeScript('setTimeout(() => window.WindowClose(), 100); return 0');
    await answerWhenShown('Unsaved changes', 'xdotool key Return');
    await answerWhenShown('Save failed', 'xdotool key Escape');
    assert.equal(await alive(driver), true, 'the window stays open with the edit');
    assert.equal(fs.readFileSync(copy, 'utf8'), 'rewritten\n');
  } finally {
    await quit(driver);
  }
});

test('a .txt file, a rotated name and a name without an extension open in the log viewer; a binary file opens read-only', async () => {
  const texts = {'notes.txt': 'plain text notes\n', 'app.log.1': 'rotated log line\n', 'README': 'no extension here\n'};
  for (const [name, text] of Object.entries(texts)) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, text);
    const driver = await openLog(file);
    try {
      await waitFor(async () => (await editorText(driver)).includes(text.trim()), 10000, `${name} in the log viewer`);
      assert.deepEqual(await tabNames(driver), [name]);
    } finally {
      await quit(driver);
    }
  }

  const binary = path.join(dir, 'core.dump');
  const bytes = Buffer.concat([Buffer.from('ELF header\n'), Buffer.alloc(16), Buffer.from('\nreadable tail\n')]);
  fs.writeFileSync(binary, bytes);
  const driver = await openLog(binary);
  try {
    await waitFor(async () => driver.executeScript(
      'return document.querySelector(".log-viewer__notice")?.textContent === "Binary file: shown read-only"'), 10000,
    'the binary notice');
    await focusLogEditor(driver);
    typeText('xyz');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(await tabNames(driver), ['core.dump'], 'nothing was edited');
    assert.ok(fs.readFileSync(binary).equals(bytes));
  } finally {
    await quit(driver);
  }
});

test('positions over bytes that are not UTF-8 map to the file exactly', async () => {
  const file = path.join(dir, 'invalid.log');
  const head = Buffer.from('2026-12-16 10:00:00 [INFO] bytes follow: ');
  const invalid = Buffer.from([0xff, 0xfe, 0xc3]);
  const body = Buffer.from(' end of line\n');
  const tail = Buffer.from('x'.repeat(194 - head.length - invalid.length - body.length - 1) + '\n');
  const bytes = Buffer.concat([head, invalid, body, tail]);
  assert.equal(bytes.length, 194);
  fs.writeFileSync(file, bytes);
  const driver = await openLog(file);
  try {
    await focusLogEditor(driver);
    keys('ctrl+End');
    await waitFor(async () => (await statusPosition(driver)) === '194/194', 5000, 'Byte 194 / 194 at the end');
    // Each invalid byte is one sign of its own.
    assert.ok((await editorText(driver)).includes('follow: \ufffd\ufffd\ufffd end'));
    keys('ctrl+Home');
    await waitFor(async () => (await statusPosition(driver)) === '0/194', 5000, 'Byte 0 at the start');
    keys('End');
    const firstLineEnd = head.length + invalid.length + body.length - 1;
    await waitFor(async () => (await statusPosition(driver)) === `${firstLineEnd}/194`, 5000,
      'the end of the first line, past the invalid bytes');
  } finally {
    await quit(driver);
  }
});

test('log colours follow word boundaries and tell the levels apart', async () => {
  const file = path.join(dir, 'colours.log');
  fs.writeFileSync(file, '2026-12-16 10:00:00 [WARN] thread-14 upstream-7402 id a3f9c2e1\n' +
    '2026-12-16 10:00:01 [DEBUG] thread-15 retrying\n');
  const driver = await openLog(file);
  try {
    const spans = async () => driver.executeScript(`
      return [...document.querySelectorAll('.log-editor-window .view-line span span')]
        .map(s => ({text: s.textContent.replace(/\\u00a0/g, ' '), color: getComputedStyle(s).color}));`);
    await waitFor(async () => (await spans()).some((s) => s.text.includes('DEBUG')), 10000, 'coloured lines');
    const all = await spans();
    for (const word of ['thread-14', 'upstream-7402', 'a3f9c2e1', 'thread-15']) {
      const holding = all.filter((s) => s.text.includes(word));
      assert.equal(holding.length, 1, `${word} is drawn whole in one piece: ${JSON.stringify(all)}`);
    }
    const colourOf = (word) => all.find((s) => s.text.includes(word)).color;
    assert.notEqual(colourOf('WARN'), colourOf('DEBUG'), 'WARN and DEBUG differ');
  } finally {
    await quit(driver);
  }
});

test('a Latin-1 log is read as Latin-1 when chosen in the status bar, and a UTF-16 log by its byte-order mark; search counts in that encoding', async () => {
  const latin = path.join(dir, 'latin.log');
  // "café" and "Ärger" in Latin-1: bytes that are not UTF-8.
  const bytes = Buffer.concat([
    Buffer.from('2026-12-16 [INFO] caf'), Buffer.from([0xe9]), Buffer.from(' ouvert\n'),
    Buffer.from('2026-12-16 [WARN] '), Buffer.from([0xc4]), Buffer.from('rger im CAF'), Buffer.from([0xc9]), Buffer.from('\n'),
  ]);
  fs.writeFileSync(latin, bytes);
  let driver = await openLog(latin);
  try {
    await driver.executeScript('document.querySelector(".statusbar__encoding").click()');
    await driver.executeScript(`[...document.querySelectorAll('.statusbar__menu-item')]
      .find(b => b.textContent.endsWith('Latin-1')).click()`);
    await waitFor(async () => (await editorText(driver)).includes('café ouvert'), 10000, 'the text read as Latin-1');
    assert.ok((await editorText(driver)).includes('Ärger im CAFÉ'));
    await waitFor(async () => (await driver.executeScript('return document.querySelector(".statusbar__info").textContent'))
      .endsWith('· Log · Latin-1'), 5000, 'Latin-1 in the status bar');
    await focusLogEditor(driver);
    keys('ctrl+End');
    await waitFor(async () => (await statusPosition(driver)) === `${bytes.length}/${bytes.length}`, 5000,
      'one byte a character up to the end');
    keys('ctrl+f');
    typeText('café');
    keys('Return');
    await waitFor(async () => (await driver.executeScript('return document.querySelector(".log-find__count").textContent')) === '1 / 2',
      10000, 'both spellings of café counted, the first one current');
    assert.deepEqual(await tabNames(driver), ['latin.log'], 'reading in another encoding changes nothing');
  } finally {
    await quit(driver);
  }

  const wide = path.join(dir, 'wide.log');
  fs.writeFileSync(wide, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('first ünïcode line\r\nsecond line\r\n', 'utf16le')]));
  driver = await openLog(wide);
  try {
    await waitFor(async () => (await editorText(driver)).includes('first ünïcode line'), 10000, 'the UTF-16 text');
    assert.ok((await driver.executeScript('return document.querySelector(".statusbar__info").textContent')).endsWith('UTF-16 LE'));
  } finally {
    await quit(driver);
  }
});

test('the find bar searches with a regular expression (Alt+R) and with letter case kept (Alt+C), and shows why a pattern is refused', async () => {
  const file = path.join(dir, 'patterns.log');
  fs.writeFileSync(file, [
    '2026-12-16 10:00:00 [INFO] request 17 served',
    '2026-12-16 10:00:01 [ERROR] errno 113 from upstream-7402',
    '2026-12-16 10:00:02 [WARN] Error 500 returned',
    '2026-12-16 10:00:03 [INFO] no error here',
  ].join('\n') + '\n');
  const driver = await openLog(file);
  const count = () => driver.executeScript('return document.querySelector(".log-find__count")?.textContent');
  const pressed = (label) => driver.executeScript(
    `return document.querySelector('.log-find button[aria-label="${label}"]')?.getAttribute('aria-pressed') === 'true'`);
  try {
    await focusLogEditor(driver);
    keys('ctrl+f');
    await waitFor(async () => driver.executeScript('return document.activeElement?.getAttribute("aria-label") === "Find in log"'),
      5000, 'the find field');
    keys('alt+r');
    await waitFor(() => pressed('Use regular expression'), 5000, 'regular expressions on');
    typeText('err(or|no) \\d+');
    keys('Return');
    await waitFor(async () => (await count()) === '1 / 2', 10000, 'two matches of the expression, the first current');
    keys('alt+c');
    await waitFor(() => pressed('Match case'), 5000, 'match case on');
    keys('Return');
    await waitFor(async () => (await count()) === '1 / 1', 10000, 'one match with letter case kept');
    keys('ctrl+a');
    typeText('(unclosed');
    keys('Return');
    await waitFor(async () => ((await driver.executeScript('return document.querySelector(".log-find__error")?.textContent')) ?? '')
      .startsWith('missing )'), 10000, 'the pattern\'s error under the field');
    await screenshot(driver, 'log-find-pattern-error');
    assert.deepEqual(await tabNames(driver), ['patterns.log']);
  } finally {
    await quit(driver);
  }
});

test('Ctrl+G goes to a time or a byte offset as well as a line', async () => {
  const file = path.join(dir, 'times.log');
  const lines = Array.from({length: 5000}, (_, i) =>
    `2026-12-16 ${String(10 + Math.floor(i / 3600)).padStart(2, '0')}:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:` +
    `${String(i % 60).padStart(2, '0')} [INFO] event ${i}`);
  const text = lines.join('\n') + '\n';
  fs.writeFileSync(file, text);
  const offsetOf = (i) => Buffer.byteLength(lines.slice(0, i).join('\n') + (i > 0 ? '\n' : ''));
  const driver = await openLog(file);
  const goTo = async (typed) => {
    await focusLogEditor(driver);
    keys('ctrl+g');
    await waitFor(async () => driver.executeScript('return document.activeElement?.getAttribute("aria-label") === "Go to line"'),
      5000, 'the go to field');
    typeText(typed);
    keys('Return');
  };
  try {
    // 11:02:03 is event 3723.
    await goTo('11:02:03');
    await waitFor(async () => (await statusPosition(driver)) === `${offsetOf(3723)}/${text.length}`, 10000,
      'the first line at 11:02:03');
    await goTo('@1000');
    await waitFor(async () => (await statusPosition(driver)) === `1000/${text.length}`, 10000, 'byte 1000');
  } finally {
    await quit(driver);
  }
});
