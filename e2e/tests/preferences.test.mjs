import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {start, call, quit, settingsPath} from './harness.mjs';

test('preferences survive a restart', async () => {
  fs.rmSync(settingsPath, {force: true});
  const chosen = {theme: 'light', fontSize: 18, wordWrap: false, viewMode: 'editor', previewSync: false,
    previewZoom: 130, split: 40, autoReloadExternalChanges: true, checkForUpdates: false};
  let driver = await start();
  try {
    assert.deepEqual(await call(driver, 'SavePreferences', chosen), {ok: true, value: null});
  } finally {
    await quit(driver);
  }
  driver = await start();
  try {
    assert.deepEqual(await call(driver, 'GetPreferences'), {ok: true, value: chosen});
  } finally {
    await quit(driver);
    fs.rmSync(settingsPath, {force: true});
  }
});
