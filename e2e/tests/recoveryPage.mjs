// Shared steps of the recovery tests: real keys through the X server into a
// tavlo that is then killed, and reading back what its journal kept.
import assert from 'node:assert/strict';
import {execFile, execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {quit, waitFor, pidsOf, recoveryDir} from './harness.mjs';

export const windowId = `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
  'xdotool windowfocus --sync "$id"';

// Keys to the window that has the focus (focusWindow first).
export function keys(...names) {
  execFileSync('xdotool', ['key', '--clearmodifiers', ...names], {timeout: 5000});
}

// Gives the window the X focus, unless it has it, and waits until the page
// has it. Setting the focus again, or typing while it moves, loses keys on a
// display without a window manager.
export async function focusWindow(driver) {
  if (await driver.executeScript('return document.hasFocus()')) return;
  execFileSync('sh', ['-c', windowId], {timeout: 5000});
  await waitFor(() => driver.executeScript('return document.hasFocus()'), 5000, 'the window to have the focus');
}

// Keys to whatever has the focus: the window was focused once before typing, as a user's would be.
// The default is a very fast typist (16 keys a second).
export function typeChunk(text, delay = 60) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', ['type', '--delay', String(delay), '--', text], {timeout: 10000},
      (error) => (error ? reject(error) : resolve()));
  });
}

/** The journal's documents on disk now: [{key, path, text, ...}]. */
export function journal() {
  const out = [];
  if (!fs.existsSync(recoveryDir)) return out;
  for (const folder of fs.readdirSync(recoveryDir)) {
    const dir = path.join(recoveryDir, folder);
    if (!fs.statSync(dir).isDirectory()) continue;
    for (const name of fs.readdirSync(dir)) {
      if (!name.startsWith('doc-')) continue;
      // Every entry must be whole: a kill in the middle of a write leaves the previous one.
      out.push(JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8')));
    }
  }
  return out;
}

export const tabNames = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(".tab .tab__name")].map(t => t.textContent)');

// Switches tabs with Ctrl+Tab, as the keyboard user does: the editor of the tab takes the keys.
export async function switchTo(driver, name) {
  const active = () => driver.executeScript('return document.querySelector(".tab--active .tab__name")?.textContent ?? ""');
  if ((await active()).startsWith(name)) return;
  await editorFocused(driver);
  await focusWindow(driver);
  keys('ctrl+Tab');
  await waitFor(async () => (await active()).startsWith(name), 3000, `the ${name} tab`);
}

export async function editorFocused(driver) {
  await waitFor(() => driver.executeScript(
    'return document.activeElement !== null && document.activeElement.closest(".editor-host .monaco-editor") !== null'),
  10000, 'the editor to take the keys');
}

/**
 * One round: types chunks into the active document until a kill at a random
 * moment; returns the chunks with the time each was sent in full.
 */
export async function typeUntilKilled(driver, {killAfterMs, prefix, save, delay}) {
  const [pid] = pidsOf(driver);
  assert.ok(pid, 'the tavlo process');
  const sent = [];
  await focusWindow(driver);
  const started = Date.now();
  let killed = false;
  let killedAt = 0;
  const killer = setTimeout(() => {
    killedAt = Date.now();
    killed = true;
    process.kill(Number(pid), 'SIGKILL');
  }, killAfterMs);
  for (let k = 0; !killed; k++) {
    const chunk = `${prefix}${k} `;
    try {
      await typeChunk(chunk, delay);
    } catch {
      break;  // the window went away under xdotool
    }
    if (killed) {
      sent.push({chunk, at: Infinity});  // may or may not have arrived
      break;
    }
    sent.push({chunk, at: Date.now()});
    if (save && k === save.afterChunk) {
      keys('ctrl+s');
      save.at = Date.now();
    }
    if (Date.now() - started > 8000) break;
  }
  clearTimeout(killer);
  if (!killed) {
    killedAt = Date.now();
    process.kill(Number(pid), 'SIGKILL');
  }
  await waitFor(() => !fs.existsSync(`/proc/${pid}`), 5000, 'the killed process to go');
  await quit(driver);
  return {sent, killedAt};
}

/** Checks an entry's text against what was typed: nothing older than 1 s missing, nothing made up. */
export function checkRound(before, entryText, {sent, killedAt}, what) {
  const required = sent.filter((s) => s.at <= killedAt - 1000).map((s) => s.chunk).join('');
  const all = sent.map((s) => s.chunk).join('');
  // Messages show what follows the common start: a big document's text would bury them.
  const tail = (text) => JSON.stringify(text.slice(Math.max(0, before.length - 40)));
  assert.ok(entryText.startsWith(before + required),
    `${what}: keys typed more than 1 s before the kill are missing:\nwant prefix …${tail(before + required)}\n` +
    `got          …${tail(entryText)}`);
  assert.ok((before + all).startsWith(entryText), `${what}: the journal holds text nobody typed: …${tail(entryText)}`);
  // What was lost, in milliseconds of typing before the kill.
  const kept = entryText.length - before.length;
  let typed = 0;
  let lossMs = 0;
  for (const s of sent) {
    typed += s.chunk.length;
    if (typed > kept && s.at !== Infinity) lossMs = Math.max(lossMs, killedAt - s.at);
  }
  return lossMs;
}

export const rand = (low, high) => low + Math.floor(Math.random() * (high - low));

/**
 * Starts tavlo on file directly (its exit status is the point, so not through
 * the driver), types probe keys ('+') until `taking()` says the journal holds
 * them, then `text`, and sends SIGTERM at once. Resolves with how it ended.
 */
export async function typeThenTerminate(file, taking, text) {
  const child = spawn(process.env.TAVLO_BIN, [file], {stdio: 'ignore'});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  try {
    await waitFor(() => {
      try {
        execFileSync('sh', ['-c', windowId], {timeout: 5000});
        return true;
      } catch {
        return false;
      }
    }, 20000, 'the window');
    await waitFor(async () => {
      try {
        await typeChunk('+');
      } catch {
        return false;
      }
      await new Promise((r) => setTimeout(r, 400));
      return taking();
    }, 30000, 'the editor to take keys');
    await typeChunk(text);
    child.kill('SIGTERM');
    return await Promise.race([exited, new Promise((r) => setTimeout(() => r({timeout: true}), 8000))]);
  } finally {
    child.kill('SIGKILL');
  }
}
