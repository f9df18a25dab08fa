import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import {start, call, quit, waitFor, readSettings, settingsPath} from './harness.mjs';
import {sh} from './native.mjs';

const pause = ms => new Promise(r => setTimeout(r, ms));

// Where the window manager has put the Tavlo window, in screen pixels.
function geometry() {
  const out = sh(`xdotool search --onlyvisible --name '(^|— )Tavlo$' getwindowgeometry --shell`).stdout;
  const get = key => Number(new RegExp(`^${key}=(-?\\d+)`, 'm').exec(out)?.[1]);
  return {x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT')};
}

async function closeWindow(driver) {
  // The editor arrives after the shell's first paint; close once the page is
  // all there, as a person would, so that the driver is not asked to run a
  // script while the page is still evaluating the editor.
  await waitFor(async () => driver.executeScript('return !!document.querySelector(".editor-host .monaco-editor")')
    .catch(() => false), 30000, 'the editor');
  await driver.executeScript('setTimeout(() => window.WindowClose(), 50); return 0');
  await waitFor(async () => {
    try {
      return !(await call(driver, 'GetVersion')).ok;
    } catch {
      return true;
    }
  }, 10000, 'the window to close');
  await quit(driver);
}

// A reparenting window manager runs for this test only, so that the other
// tests keep their plain display.
test('under a window manager the bounds hold over ten restarts, and drags need the button held', async () => {
  const wm = spawn('openbox', ['--sm-disable'], {stdio: 'ignore'});
  try {
    await pause(1000);
    fs.rmSync(settingsPath, {force: true});
    let driver = await start();
    await closeWindow(driver);
    const first = readSettings().window;
    assert.ok(first.width > 0 && first.height > 0, JSON.stringify(first));
    for (let i = 0; i < 10; i++) {
      driver = await start();
      await closeWindow(driver);
      assert.deepEqual(readSettings().window, first, `after restart ${i + 1}`);
    }

    driver = await start();
    try {
      await waitFor(() => geometry().width > 0, 10000, 'the window on screen');
      const before = geometry();
      assert.deepEqual({x: before.x, y: before.y}, {x: first.x, y: first.y});
      // The press is long over when this call arrives: no move may start.
      sh(`xdotool mousemove ${before.x + 400} ${before.y + 300}`);
      assert.equal((await call(driver, 'WindowDrag')).ok, true);
      sh('xdotool mousemove_relative 90 60; sleep 0.3; xdotool mousemove_relative 30 20; sleep 0.3');
      assert.deepEqual(geometry(), before);

      // A real press on the title bar moves the window with the pointer.
      const [nx, ny] = await driver.executeScript(`const r = document.querySelector('.titlebar__name')
        .getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
      sh(`xdotool mousemove ${before.x + nx} ${before.y + ny} mousedown 1; sleep 0.5; ` +
        'xdotool mousemove_relative 60 40; sleep 0.2; xdotool mousemove_relative 60 30; sleep 0.3; xdotool mouseup 1');
      await waitFor(() => geometry().x !== before.x, 5000, 'the window to move');
      const after = geometry();
      assert.deepEqual({dx: after.x - before.x, dy: after.y - before.y}, {dx: 120, dy: 70});
    } finally {
      await quit(driver);
    }
  } finally {
    wm.kill();
    fs.rmSync(settingsPath, {force: true});
  }
});
