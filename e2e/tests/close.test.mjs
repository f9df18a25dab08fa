import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {start, call, quit, waitFor, writeSettings, logPath} from './harness.mjs';

// Answers the visible message box titled `title` with a key press, pressing
// again until the box is gone (a key sent before the focus moved is lost).
async function answerWhenShown(title, keys) {
  let pressed = false;
  await waitFor(() => {
    const r = spawnSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '^${title}$' | head -1); ` +
      `[ -n "$id" ] || exit 3; xdotool windowfocus "$id"; sleep 0.2; xdotool key --clearmodifiers ${keys}`],
    {timeout: 5000});
    if (r.status === 3) return pressed;
    pressed = pressed || r.status === 0;
    return false;
  }, 15000, `the "${title}" box to be answered`);
}

// The page reports its own dirty state too, so mark it dirty right before the
// close request, after the WebDriver script has returned (the request shows a
// modal box inside the call).
async function closeDirty(driver) {
  // The shell reports its own (clean) state once when it mounts; a report sent
  // before that would be overwritten by it.
  await waitFor(async () => driver.executeScript('return document.querySelector(".editor-host .monaco-editor") !== null'),
    10000, 'the shell');
  await driver.executeScript('setTimeout(() => window.SetDirty(true).then(() => window.WindowClose()), 100); return 0');
}

async function alive(driver) {
  try {
    return (await call(driver, 'GetVersion')).ok;
  } catch {
    return false;
  }
}

test('closing with unsaved changes asks first: Cancel keeps the window, No closes it', async () => {
  const driver = await start();
  try {
    await closeDirty(driver);
    await answerWhenShown('Unsaved changes', 'Escape');
    assert.equal(await alive(driver), true);

    await closeDirty(driver);
    await answerWhenShown('Unsaved changes', 'alt+n');
    await waitFor(async () => !(await alive(driver)), 10000, 'the window to close');
  } finally {
    await quit(driver);
  }
});

test('answering Yes asks the page to save and close', async () => {
  writeSettings({logs: {log_level: 'debug'}});
  const driver = await start();
  try {
    // The page closes by itself once its documents are saved; the report
    // proves the event reached it first.
    await driver.executeScript(`window.addEventListener('tavlo-save-and-close',
      () => window.ReportRuntimeEvent('e2e-save-and-close', 'seen'), true); return 0`);
    await closeDirty(driver);
    await answerWhenShown('Unsaved changes', 'Return');
    await waitFor(() => fs.existsSync(logPath) &&
      fs.readFileSync(logPath, 'utf8').includes('frontend event: e2e-save-and-close: seen'), 10000, 'the event');
  } finally {
    await quit(driver);
  }
});

test('the page closes after saving', async () => {
  const driver = await start();
  try {
    await driver.executeScript('setTimeout(() => window.SetDirty(true).then(() => window.CloseAfterSave()), 100); return 0');
    await waitFor(async () => !(await alive(driver)), 10000, 'the window to close');
  } finally {
    await quit(driver);
  }
});
