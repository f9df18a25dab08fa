// The log viewer in the real window, driven as a person would: keys and the
// mouse through the X server, and what the page shows read back.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import {start, quit, waitFor, settingsPath} from './harness.mjs';

export const windowId =
  `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && xdotool windowfocus --sync "$id"`;

// Keys typed by a person, with no pause between them unless asked.
export function keys(list, delay = 0) {
  execFileSync('sh', ['-c', `${windowId} && xdotool key --clearmodifiers --delay ${delay} ${list}`], {timeout: 10000});
}

export function typeText(text, delay = 20) {
  execFileSync('sh', ['-c', `${windowId} && xdotool type --delay ${delay} -- "$1"`, 'type', text], {timeout: 10000});
}

export const editorText = (driver) => driver.executeScript(
  'return [...document.querySelectorAll(".log-editor-window .view-line")].map(l => l.textContent).join("\\n").replace(/\\u00a0/g, " ")');
export const tabNames = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(".tab .tab__name")].map(t => t.textContent)');
// "Byte 1,234 / 5,678 · Log · UTF-8" as "1234/5678".
export const statusPosition = async (driver) =>
  (await driver.executeScript('return document.querySelector(".statusbar__info").textContent')).split(' · ')[0]
    .replace(/[^\d/]/g, '');

export async function waitForEditor(driver, predicate, what) {
  await waitFor(async () => predicate(await editorText(driver)), 10000, what);
}

// Starts tavlo on a log, with the default settings (an earlier test may
// have chosen another theme), and waits for its editor window.
export async function openLog(file) {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    // One script, not a query of elements that Monaco may replace while the driver holds them.
    await waitFor(() => driver.executeScript('return document.querySelector(".log-editor-window .view-line") !== null'),
      15000, 'the log editor window');
  } catch (error) {
    await quit(driver);
    throw error;
  }
  return driver;
}

export async function focusLogEditor(driver) {
  await driver.executeScript('document.querySelector(".log-editor-window textarea").focus()');
}

// Types `text` at the very start of the log and waits for the tab to show the change.
export async function editAtStart(driver, text) {
  await focusLogEditor(driver);
  keys('ctrl+Home');
  await waitFor(async () => (await statusPosition(driver)).startsWith('0/'), 5000, 'the start of the log');
  typeText(text);
  await waitFor(async () => (await tabNames(driver))[0].endsWith('●'), 5000, 'the log marked as changed');
}

// Runs `body` (JavaScript with `fs` in scope) in a program of its own, as
// another program writing, rotating or truncating a log would, and waits for it.
export function asWriter(body) {
  execFileSync(process.execPath, ['-e', `const fs = require('node:fs');\n${body}`], {timeout: 10000});
}
