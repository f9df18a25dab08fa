import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import path from 'node:path';
import {start, call, quit, artifacts, waitFor} from './harness.mjs';

// Real key presses through the X server, so that they pass the native window
// before the page, as a user's would.
function pressKeys(keys) {
  execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
    `xdotool windowfocus "$id" && sleep 0.2 && xdotool key --clearmodifiers ${keys}`], {timeout: 5000});
}

test('Ctrl+F goes to the page unless browser find is enabled', async () => {
  const driver = await start();
  try {
    await driver.executeScript(`window.__findKeys = 0;
      window.addEventListener('keydown', e => { if (e.ctrlKey && e.key.toLowerCase() === 'f') window.__findKeys++; },
        true);`);
    pressKeys('ctrl+f');
    await waitFor(async () => (await driver.executeScript('return window.__findKeys')) === 1, 5000, 'page keydown');

    assert.deepEqual(await call(driver, 'SetBrowserFindEnabled', true), {ok: true, value: null});
    pressKeys('ctrl+f');
    await new Promise(r => setTimeout(r, 500));
    assert.equal(await driver.executeScript('return window.__findKeys'), 1, 'the find bar took the key');
    execFileSync('import', ['-window', 'root', path.join(artifacts, 'find-bar.png')]);

    pressKeys('Escape');
    assert.deepEqual(await call(driver, 'SetBrowserFindEnabled', false), {ok: true, value: null});
    pressKeys('ctrl+f');
    await waitFor(async () => (await driver.executeScript('return window.__findKeys')) === 2, 5000, 'page keydown');
  } finally {
    await quit(driver);
  }
});
