// Update hand-over end to end: a copy of the build installed in a temporary
// folder, a signed release made with scripts/make-release from a key made
// here, served on 127.0.0.1; the settings panel's button checks, installs,
// the window goes away and the updater starts Tavlo again.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {By} from 'selenium-webdriver';
import {bin, call, configDir, start, quit, screenshot, tmp, waitFor, writeSettings} from './harness.mjs';

const buildDir = path.dirname(bin);
const root = path.dirname(buildDir);
const tool = path.join(buildDir, 'updater', 'release-tool');

function serve(dir) {
  const server = http.createServer((req, res) => {
    const file = path.join(dir, path.basename(new URL(req.url, 'http://x').pathname));
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, {'Content-Length': body.length}).end(body);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A copy of the build in its own folder, its updater trusting the key given
// in hex (all zero: none, as in a build made without one).
function installCopy(work, publicKeyHex) {
  const inst = path.join(work, 'tavlo');
  fs.mkdirSync(path.join(inst, 'updater'), {recursive: true});
  const exe = path.join(inst, 'tavlo');
  fs.copyFileSync(bin, exe);
  fs.chmodSync(exe, 0o755);
  const updater = path.join(inst, 'updater', 'updater-md');
  fs.copyFileSync(path.join(buildDir, 'updater', 'updater-md'), updater);
  fs.chmodSync(updater, 0o755);
  execFileSync(tool, ['set-key', updater, publicKeyHex]);
  return exe;
}

// Process ids whose executable is `exe`, with their command lines.
function processesOf(exe) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`) !== exe) continue;
      out.push({pid: Number(name), args: fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean)});
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

test('the update button checks, installs and Tavlo comes back through the updater', async () => {
  const work = fs.mkdtempSync(path.join(tmp, 'update-'));
  const inst = path.join(work, 'tavlo');
  const releases = path.join(work, 'releases');
  fs.mkdirSync(path.join(inst, 'updater'), {recursive: true});
  execFileSync(tool, ['keygen', path.join(work, 'release.key'), path.join(work, 'release.pub')]);
  const pub = fs.readFileSync(path.join(work, 'release.pub'), 'utf8').trim();

  const server = await serve(releases);
  const base = `http://127.0.0.1:${server.address().port}`;
  execFileSync(path.join(root, 'scripts', 'make-release'),
    ['--key', path.join(work, 'release.key'), '--base-url', base, '--out', releases, '--version', '99.0', '--build', buildDir]);

  // The installed copy: an older build trusting the same key.
  const exe = path.join(inst, 'tavlo');
  fs.copyFileSync(bin, exe);
  fs.chmodSync(exe, 0o755);
  fs.copyFileSync(path.join(buildDir, 'updater', 'updater-md'), path.join(inst, 'updater', 'updater-md'));
  fs.chmodSync(path.join(inst, 'updater', 'updater-md'), 0o755);
  execFileSync(tool, ['set-key', path.join(inst, 'updater', 'updater-md'), pub]);
  fs.writeFileSync(path.join(inst, 'updater', 'updater.json'), JSON.stringify({manifestUrl: `${base}/manifest.json`}));
  const marker = path.join(inst, 'installed-before-update');
  fs.writeFileSync(marker, '');

  writeSettings({updater: {enabled: true}, logs: {log_level: 'debug'}});
  // An automatic check ran a moment ago: only the button starts one.
  fs.mkdirSync(configDir, {recursive: true});
  fs.writeFileSync(path.join(configDir, 'last-update-check'), new Date().toISOString());

  const driver = await start([], exe);
  let restarted = [];
  try {
    // The page may still be mounting when the document has loaded, and the
    // panel renders a moment after the click: a missing element is "not yet".
    const present = async css => (await driver.findElements(By.css(css))).length > 0;
    await waitFor(() => present('.titlebar__control--settings'), 10000, 'the settings button');
    await driver.findElement(By.css('.titlebar__control--settings')).click();
    const button = () => driver.findElement(By.css('.settings-statusbar__version'));
    const buttonText = async () => {
      try {
        return await (await button()).getText();
      } catch {
        return '';
      }
    };
    await waitFor(async () => (await buttonText()) === 'v0.2.4.9', 10000, 'the version button');
    await (await button()).click();
    await waitFor(async () => (await buttonText()) === 'Install update', 20000, '"Install update"');
    await screenshot(driver, 'update-available');

    const clicked = Date.now();
    await (await button()).click();
    // The window stays for two seconds, then the process ends on its own.
    let closedAt = 0;
    await waitFor(async () => {
      try {
        await driver.executeScript('return 1');
        return false;
      } catch {
        closedAt = Date.now();
        return true;
      }
    }, 15000, 'the window to close');
    assert.ok(closedAt - clicked >= 1500, `closed after ${closedAt - clicked} ms`);

    // The updater swapped the installation and started `tavlo start`.
    await waitFor(() => {
      restarted = processesOf(exe).filter(p => p.args[1] === 'start');
      return restarted.length > 0;
    }, 30000, 'Tavlo to be started again');
    assert.equal(fs.existsSync(marker), false, 'the installation folder was replaced');
    await waitFor(() => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '(^|— )Tavlo$']).status === 0, 15000,
      'the new window');
    const log = fs.readFileSync(path.join(configDir, 'logs', 'tavlo.log'), 'utf8');
    assert.match(log, /\[INFO\] \[Updater\] Update installation started successfully: pid=\d+/);
    assert.match(log, /\[INFO\] \[Updater\] Exiting application after update installation start/);
  } finally {
    await quit(driver);
    for (const p of restarted) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    server.close();
  }
});

test('update requests: switched off they do nothing, an automatic one within the hour starts nothing', async () => {
  writeSettings({updater: {enabled: false}});
  let driver = await start();
  try {
    assert.deepEqual(await call(driver, 'CheckApplicationUpdate', false),
      {ok: true, value: {ok: false, started: false, message: 'updater is disabled'}});
    assert.deepEqual(await call(driver, 'InstallApplicationUpdate'),
      {ok: true, value: {ok: false, message: 'updater is disabled'}});
  } finally {
    await quit(driver);
  }

  // A build that can update at all: its updater trusts a key.
  const work = fs.mkdtempSync(path.join(tmp, 'update-limit-'));
  execFileSync(tool, ['keygen', path.join(work, 'release.key'), path.join(work, 'release.pub')]);
  const exe = installCopy(work, fs.readFileSync(path.join(work, 'release.pub'), 'utf8').trim());
  writeSettings({updater: {enabled: true}});
  fs.mkdirSync(configDir, {recursive: true});
  const state = path.join(configDir, 'last-update-check');
  const recent = new Date(Date.now() - 59 * 60 * 1000).toISOString();
  fs.writeFileSync(state, recent);
  driver = await start([], exe);
  try {
    assert.deepEqual(await call(driver, 'CheckApplicationUpdate', true), {ok: true, value: {ok: true, started: false}});
    assert.equal(fs.readFileSync(state, 'utf8'), recent);
  } finally {
    await quit(driver);
    fs.rmSync(work, {recursive: true, force: true});
  }
});

test('a build without a release key says updates are not set up, checks nothing and shows no error', async () => {
  const work = fs.mkdtempSync(path.join(tmp, 'update-no-key-'));
  const exe = installCopy(work, '0'.repeat(64));
  writeSettings({updater: {enabled: true}, logs: {log_level: 'debug'}});
  const state = path.join(configDir, 'last-update-check');
  fs.rmSync(state, {force: true});
  const logFile = path.join(configDir, 'logs', 'tavlo.log');
  const logBefore = fs.existsSync(logFile) ? fs.statSync(logFile).size : 0;
  const driver = await start([], exe);
  try {
    const present = async css => (await driver.findElements(By.css(css))).length > 0;
    await waitFor(() => present('.titlebar__control--settings'), 10000, 'the settings button');
    await driver.findElement(By.css('.titlebar__control--settings')).click();
    const footer = () => driver.executeScript(`const bar = document.querySelector('.settings-statusbar');
      const button = bar?.querySelector('.settings-statusbar__version');
      return bar && {text: bar.innerText, button: button?.textContent, state: button?.className,
        disabled: button?.getAttribute('aria-disabled'),
        switchDisabled: [...document.querySelectorAll('.settings-popover__check')]
          .find(l => l.textContent.includes('Check for updates'))?.querySelector('input')?.disabled};`);
    await waitFor(async () => (await footer())?.text?.includes('Updates are not set up for this build'), 10000,
      'the note in the footer');
    await screenshot(driver, 'update-not-set-up');
    // Long enough for a check's result to have come back, had one been started.
    await new Promise(r => setTimeout(r, 1500));
    const shown = await footer();
    assert.equal(shown.button, 'v0.2.4.9');
    assert.match(shown.state, /settings-statusbar__version--unconfigured/);
    assert.equal(shown.disabled, 'true');
    assert.equal(shown.switchDisabled, true);
    assert.doesNotMatch(shown.text, /Update error/);
    await (await driver.findElement(By.css('.settings-statusbar__version'))).click();

    // Asked directly, the host refuses too, and the hour's automatic check is not used up.
    assert.deepEqual(await call(driver, 'CheckApplicationUpdate', true),
      {ok: true, value: {ok: false, started: false, message: 'updates are not set up for this build'}});
    assert.equal(fs.existsSync(state), false, 'no automatic check was recorded');
    // This window's part of the log only: earlier tests checked for real.
    const log = fs.readFileSync(logFile).subarray(logBefore).toString('utf8');
    assert.match(log, /Update check request ignored because updates are not set up for this build/);
    assert.doesNotMatch(log, /\[Updater\] Starting update check/);
    assert.doesNotMatch(log, /no release key is built into this updater/);
  } finally {
    await quit(driver);
    fs.rmSync(work, {recursive: true, force: true});
  }
});
