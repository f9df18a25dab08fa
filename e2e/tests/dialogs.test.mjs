import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {start, call, quit, tmp, writeSettings, logPath, waitFor} from './harness.mjs';
import {execFileSync} from 'node:child_process';
import {begin, outcome, inWindow, gone} from './native.mjs';

function folder(files = {}) {
  const dir = fs.mkdtempSync(path.join(tmp, 'dialogs-'));
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), content);
  return dir;
}

// Types a full path into the chooser's location entry and accepts it.
// The pause lets the entry's completion settle before Return.
const typePath = (p, open) =>
  `xdotool key ${open ? 'ctrl+l' : 'ctrl+a'}; xdotool type --delay 15 '${p}'; sleep 0.7; xdotool key Return`;

test('the open chooser opens a document, refuses other types and can be cancelled', async () => {
  writeSettings({logs: {log_level: 'debug'}});
  const dir = folder({'notes.md': '# Picked\n', 'plain.txt': 'text'});
  const driver = await start();
  try {
    await begin(driver, 'open', 'OpenFile');
    await inWindow('Open document', typePath(path.join(dir, 'notes.md'), true));
    const opened = await outcome(driver, 'open');
    assert.equal(opened.ok, true, opened.error);
    assert.equal(opened.value.path, path.join(dir, 'notes.md'));
    assert.equal(opened.value.content, '# Picked\n');

    await begin(driver, 'txt', 'OpenFile');
    await inWindow('Open document', typePath(path.join(dir, 'plain.txt'), true));
    // Every file that is not Markdown opens as a log: described, never read whole.
    const txt = await outcome(driver, 'txt');
    assert.equal(txt.ok, true, txt.error);
    assert.equal(txt.value.path, path.join(dir, 'plain.txt'));
    assert.equal(txt.value.content, '');

    await begin(driver, 'cancel', 'OpenFile');
    await inWindow('Open document', 'xdotool key Escape');
    assert.deepEqual(await outcome(driver, 'cancel'), {ok: true, value: null});

    const log = fs.readFileSync(logPath, 'utf8');
    assert.match(log, /\[DEBUG\] SelectMarkdownFile call: owner=\d+/);
    assert.match(log, /SelectMarkdownFile return: cancelled=true selected=false error=<nil>/);
    assert.match(log, /native dialog call: function=gtk_file_chooser_dialog\(open\)/);
    assert.match(log, /native dialog extended error: function=gtk_file_chooser_dialog\(open\) code=0x0/);
  } finally {
    await quit(driver);
  }
});

test('save as adds .md, asks before replacing, and keeps the old file when told No', async () => {
  const dir = folder({'taken.md': 'old'});
  const driver = await start();
  try {
    await begin(driver, 'new', 'SaveFileAs', 'fresh text');
    await inWindow('Save Markdown file', typePath(path.join(dir, 'fresh'), false));
    const saved = await outcome(driver, 'new');
    assert.equal(saved.ok, true, saved.error);
    assert.equal(saved.value.path, path.join(dir, 'fresh.md'));
    assert.equal(fs.readFileSync(path.join(dir, 'fresh.md'), 'utf8'), 'fresh text');

    // No keeps the chooser open; cancelling it then writes nothing.
    await begin(driver, 'no', 'SaveFileAs', 'new text');
    await inWindow('Save Markdown file', typePath(path.join(dir, 'taken.md'), false));
    await inWindow('Confirm Save As', 'xdotool key alt+n');
    await gone('Confirm Save As');
    await inWindow('Save Markdown file', 'xdotool key Escape');
    assert.deepEqual(await outcome(driver, 'no'), {ok: true, value: null});
    assert.equal(fs.readFileSync(path.join(dir, 'taken.md'), 'utf8'), 'old');

    // The question is about the final name, also when .md is added to it.
    await begin(driver, 'yes', 'SaveFileAs', 'new text');
    await inWindow('Save Markdown file', typePath(path.join(dir, 'taken'), false));
    await inWindow('Confirm Save As', 'xdotool key alt+y');
    const replaced = await outcome(driver, 'yes');
    assert.equal(replaced.ok, true, replaced.error);
    assert.equal(fs.readFileSync(path.join(dir, 'taken.md'), 'utf8'), 'new text');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['fresh.md', 'taken.md']);
  } finally {
    await quit(driver);
  }
});

test('a log is saved under a new name through its own chooser', async () => {
  const dir = folder({'app.log': 'one\ntwo\n'});
  const driver = await start();
  try {
    const opened = await call(driver, 'OpenLog', path.join(dir, 'app.log'));
    assert.equal(opened.ok, true, opened.error);
    await begin(driver, 'saveas', 'StartLogSaveAs', opened.value.handle);
    await inWindow('Save log file', typePath(path.join(dir, 'copy'), false));
    const job = await outcome(driver, 'saveas');
    assert.equal(job.ok, true, job.error);
    assert.equal(typeof job.value, 'number');
    let poll;
    for (let i = 0; i < 100; i++) {
      poll = await call(driver, 'PollLogSave', opened.value.handle, job.value);
      if (!poll.ok || poll.value.done) break;
      await new Promise(r => setTimeout(r, 100));
    }
    assert.equal(poll.ok, true, poll.error);
    // A log may be saved under any name, exactly as typed.
    assert.equal(fs.readFileSync(path.join(dir, 'copy'), 'utf8'), 'one\ntwo\n');
  } finally {
    await quit(driver);
  }
});

// Ctrl+W on an unsaved untitled document: Save opens the chooser and closes the tab once it is written;
// Cancel keeps everything.
test('closing an unsaved untitled tab offers Save, which goes through Save As', async () => {
  const dir = folder();
  const driver = await start();
  const keys = (k) => execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); ` +
    `[ -n "$id" ] && xdotool windowfocus --sync "$id" && xdotool ${k}`], {timeout: 10000});
  const tabNames = () => driver.executeScript('return [...document.querySelectorAll(".tab .tab__name")].map(t => t.textContent)');
  try {
    await waitFor(() => driver.executeScript('return document.activeElement?.closest(".editor-host .monaco-editor") != null'),
      10000, 'the editor');
    keys("type --delay 30 -- 'draft worth keeping'");
    await waitFor(async () => (await tabNames())[0].endsWith('●'), 5000, 'the unsaved tab');
    keys('key ctrl+w');
    await inWindow('Unsaved changes', 'xdotool key Escape');
    await gone('Unsaved changes');
    assert.equal((await tabNames()).length, 1);
    keys('key ctrl+w');
    await inWindow('Unsaved changes', 'xdotool key alt+s');
    await inWindow('Save Markdown file', typePath(path.join(dir, 'draft'), false));
    await waitFor(() => fs.existsSync(path.join(dir, 'draft.md')), 10000, 'the saved file');
    assert.equal(fs.readFileSync(path.join(dir, 'draft.md'), 'utf8'), 'draft worth keeping');
    // The saved document's tab closed; a fresh untitled one takes its place.
    await waitFor(async () => {
      const names = await tabNames();
      return names.length === 1 && names[0].startsWith('Untitled') && !names[0].endsWith('●');
    }, 5000, 'the tab to close');
  } finally {
    await quit(driver);
  }
});
