import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {start, call, quit, bin, tmp, readSettings, writeSettings, settingsPath, logPath, waitFor, screenshot} from './harness.mjs';

function run(cmd, args) {
  return new Promise(resolve => {
    const p = spawn(cmd, args, {stdio: 'ignore'});
    p.on('exit', code => resolve(code));
  });
}

test('an unknown option shows the error and exits with 1', async () => {
  const child = spawn(bin, ['--bogus'], {stdio: ['ignore', 'ignore', 'pipe']});
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  const exited = new Promise(resolve => child.on('exit', code => resolve(code)));
  await waitFor(() => stderr.includes('unknown option "--bogus"'), 10000, 'the error on stderr');
  // Dismiss the error box: find it, focus it and press Return.
  let code = null;
  exited.then(c => { code = c; });
  await waitFor(async () => {
    if (code !== null) return true;
    await run('sh', ['-c', 'id=$(xdotool search --name "Tavlo — Error" | head -1); [ -n "$id" ] && ' +
      'xdotool windowfocus "$id" && xdotool key --clearmodifiers Return']);
    return code !== null;
  }, 15000, 'the error box to close');
  assert.equal(code, 1);
});

test('the diagnostic log records the start', async () => {
  writeSettings({logs: {log_level: 'debug'}});
  const driver = await start();
  try {
    await waitFor(() => fs.existsSync(logPath) &&
      fs.readFileSync(logPath, 'utf8').includes('frontend event: window-loaded'), 10000, 'window-loaded in the log');
    const log = fs.readFileSync(logPath, 'utf8');
    assert.match(log, /\[INFO\] application starting: frontend_url=https:\/\/tavlo\.local\/index\.html version=[0-9a-f]{16} files=\d+ bytes=\d+ initial_file=false log=\S+tavlo\.log/);
    assert.match(log, /\[DEBUG\] JavaScript bridge registered: methods=76/);
  } finally {
    await quit(driver);
  }
});

test('closing saves the bounds, exits with 0, and the next start reuses them', async () => {
  fs.rmSync(settingsPath, {force: true});
  // A wrapper records the exit code, which the driver does not report.
  const exitFile = path.join(tmp, 'exit-code');
  const wrapper = path.join(tmp, 'tavlo-wrapper');
  fs.rmSync(exitFile, {force: true});
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${bin}" "$@"\necho $? > "${exitFile}"\n`, {mode: 0o755});
  let driver = await start([], wrapper);
  const rect = await driver.manage().window().getRect();
  assert.equal(rect.width, 1100);
  assert.equal(rect.height, 760);
  await call(driver, 'WindowClose').catch(() => {});
  await waitFor(() => fs.existsSync(settingsPath), 10000, 'settings.json');
  assert.deepEqual(readSettings().window, {x: rect.x, y: rect.y, width: 1100, height: 760});
  await waitFor(() => fs.existsSync(exitFile), 10000, 'the process to exit');
  assert.equal(fs.readFileSync(exitFile, 'utf8').trim(), '0');
  await quit(driver);

  const saved = readSettings();
  saved.window = {x: 120, y: 80, width: 900, height: 700};
  writeSettings(saved);
  driver = await start();
  try {
    assert.deepEqual(await driver.manage().window().getRect(), {x: 120, y: 80, width: 900, height: 700});
    await screenshot(driver, 'reopened-at-saved-bounds');
  } finally {
    await quit(driver);
  }
});
