// Shared set-up of the end-to-end tests: one WebKitWebDriver (started by
// e2e/run), a temporary HOME shared by every tavlo it starts.
import {Builder} from 'selenium-webdriver';
import fs from 'node:fs';
import path from 'node:path';

export const home = process.env.TAVLO_E2E_HOME;
export const tmp = process.env.TAVLO_E2E_TMP;
export const bin = process.env.TAVLO_BIN;
export const artifacts = process.env.TAVLO_E2E_ARTIFACTS;
export const configDir = path.join(home, '.config', 'tavlo');
export const settingsPath = path.join(configDir, 'settings.json');
export const sessionPath = path.join(configDir, 'session.json');
export const logPath = path.join(configDir, 'logs', 'tavlo.log');
export const recoveryDir = path.join(home, '.local', 'state', 'tavlo', 'recovery');

// Starts tavlo (or a wrapper around it) with the given command line and
// waits for the page to load. Each start begins without the documents an
// earlier test left open or unsaved, unless keepSession asks for them.
export async function start(args = [], binary = bin, {keepSession = false} = {}) {
  if (!keepSession) {
    fs.rmSync(sessionPath, {force: true});
    fs.rmSync(recoveryDir, {recursive: true, force: true});
  }
  const caps = {
    browserName: 'Tavlo',
    'webkitgtk:browserOptions': {binary, args},
  };
  const before = new Set(appPids());
  const driver = await new Builder().usingServer(process.env.TAVLO_E2E_DRIVER).withCapabilities(caps).build();
  await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 10000);
  started.set(driver, appPids().filter((pid) => !before.has(pid)));
  return driver;
}

// Processes of the application under test, so that a test can wait for the
// one it started to be gone: an exiting window still writes its settings.
const started = new WeakMap();
export const pidsOf = (driver) => started.get(driver) ?? [];
function appPids() {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === bin) pids.push(entry);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

// Calls a bridge method in the page and returns {ok, value} or {ok: false, error}.
export async function call(driver, method, ...params) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [method, params] = [arguments[0], arguments[1]];
     window[method](...params).then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));`,
    method,
    params,
  );
}

// WebKit answers a screenshot request only after the page paints again.
// Without accelerated compositing (the host turns it off on machines with no
// GPU), a page with nothing to redraw, say no caret blinking because the
// editor lost focus, never paints again and the request never returns. An
// invisible one-pixel animation keeps paints coming while the screenshot is
// taken.
export async function screenshot(driver, name) {
  fs.mkdirSync(artifacts, {recursive: true});
  await driver.executeScript(
    `const pixel = document.createElement('div');
     pixel.setAttribute('data-e2e-paint', '');
     pixel.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none';
     document.body.appendChild(pixel);
     pixel.animate([{backgroundColor: 'rgba(0, 0, 0, 0)'}, {backgroundColor: 'rgba(0, 0, 0, 0.01)'}],
       {duration: 100, iterations: Infinity});`);
  try {
    const png = await driver.takeScreenshot();
    fs.writeFileSync(path.join(artifacts, `${name}.png`), png, 'base64');
  } finally {
    await driver.executeScript(`document.querySelectorAll('[data-e2e-paint]').forEach(e => e.remove())`);
  }
}

export async function quit(driver) {
  try {
    await driver.quit();
  } catch {
    // The application may have closed its window on its own.
  }
  const pids = started.get(driver) ?? [];
  const end = Date.now() + 5000;
  while (pids.some((pid) => fs.existsSync(`/proc/${pid}`)) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export function writeSettings(obj) {
  fs.mkdirSync(configDir, {recursive: true});
  fs.writeFileSync(settingsPath, JSON.stringify(obj, null, 2) + '\n');
}

export function readSettings() {
  return JSON.parse(fs.readFileSync(settingsPath, 'utf8'));
}

export async function waitFor(predicate, timeoutMs = 10000, what = 'condition') {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise(r => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}
