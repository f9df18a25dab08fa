// Driving native GTK windows of a running tavlo (file choosers, message
// boxes, popup menus) with real keys through the X server.
import {spawnSync} from 'node:child_process';
import {waitFor} from './harness.mjs';

export function sh(script, timeout = 5000) {
  return spawnSync('sh', ['-c', script], {timeout, encoding: 'utf8'});
}

// Whether a window with exactly this title is showing.
export function shown(title) {
  return sh(`xdotool search --onlyvisible --name '^${title}$'`).stdout.trim() !== '';
}

// Waits for the window titled `title`, focuses it and runs the shell
// commands `keys` (for example "xdotool key ctrl+l; xdotool type /a/b").
export async function inWindow(title, keys) {
  await waitFor(() => shown(title), 15000, `the "${title}" window`);
  const r = sh(`id=$(xdotool search --onlyvisible --name '^${title}$' | head -1); [ -n "$id" ] || exit 3; ` +
    `xdotool windowfocus --sync "$id"; sleep 0.3; ${keys}`, 15000);
  if (r.status !== 0) throw new Error(`xdotool in "${title}" failed: ${r.stderr}`);
}

// Waits until the window titled `title` is gone.
export async function gone(title) {
  await waitFor(() => !shown(title), 15000, `the "${title}" window to close`);
}

// Starts a bridge call that shows something modal, without waiting for it:
// the outcome lands in window.__calls[key] as {ok, value} or {ok, error}.
export async function begin(driver, key, method, ...params) {
  await driver.executeScript(
    `const [key, method, params] = arguments; window.__calls = window.__calls || {};
     window.__calls[key] = undefined;
     setTimeout(() => window[method](...params).then(v => { window.__calls[key] = {ok: true, value: v}; },
       e => { window.__calls[key] = {ok: false, error: String(e)}; }), 50);
     return 0;`, key, method, params);
}

export async function outcome(driver, key, timeoutMs = 15000) {
  let result;
  await waitFor(async () => {
    result = await driver.executeScript('return window.__calls && window.__calls[arguments[0]]', key);
    return result !== undefined && result !== null;
  }, timeoutMs, `the outcome of ${key}`);
  return result;
}
