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
    const got = await call(driver, 'GetPreferences');
    assert.equal(got.ok, true, got.error);
    // Beside the preferences, what the build can do: read-only, never saved.
    const {updatesSetUp, ...saved} = got.value;
    assert.deepEqual(saved, chosen);
    assert.equal(typeof updatesSetUp, 'boolean');
  } finally {
    await quit(driver);
    fs.rmSync(settingsPath, {force: true});
  }
});

test('a start alone leaves the settings file as it was', async () => {
  fs.rmSync(settingsPath, {force: true});
  const chosen = {theme: 'light', fontSize: 16, wordWrap: true, viewMode: 'split', previewSync: true,
    previewZoom: 100, split: 55, autoReloadExternalChanges: false, checkForUpdates: false};
  let driver = await start();
  try {
    assert.deepEqual(await call(driver, 'SavePreferences', chosen), {ok: true, value: null});
  } finally {
    await quit(driver);
  }
  const text = fs.readFileSync(settingsPath, 'utf8');
  const old = new Date(Date.now() - 3600_000);
  fs.utimesSync(settingsPath, old, old);
  driver = await start();
  try {
    // The shell is up and has applied the preferences; a save would have followed at once.
    await driver.wait(async () => driver.executeScript(
      'return document.querySelector(".tab") !== null && document.documentElement.outerHTML.includes("light")'), 10000);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(fs.readFileSync(settingsPath, 'utf8'), text);
    assert.equal(Math.round(fs.statSync(settingsPath).mtimeMs), old.getTime());
  } finally {
    await quit(driver);
    fs.rmSync(settingsPath, {force: true});
  }
});
