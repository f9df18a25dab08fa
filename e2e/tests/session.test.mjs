// Windows of separate processes share the session: each keeps its own tabs,
// and the next start reopens what all of them had open.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {bin, call, pidsOf, quit, sessionPath, start, tmp, waitFor} from './harness.mjs';

const tabs = (driver) => driver.executeScript('return [...document.querySelectorAll(".tab .tab__name")].map(t => t.textContent)');
const activeTab = (driver) => driver.executeScript('return document.querySelector(".tab--active .tab__name")?.textContent');
const sessionDocuments = () => {
  try {
    return JSON.parse(fs.readFileSync(sessionPath, 'utf8')).documents ?? [];
  } catch {
    return [];
  }
};

test('a second window on a log does not take the first window\'s tabs from the next start', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'two-windows-'));
  const [a1, a2, big] = ['a1.md', 'a2.md', 'big.log'].map((name) => {
    fs.writeFileSync(path.join(dir, name), name.endsWith('.log') ? '2026-01-01 10:00:00 line\n'.repeat(1000) : `# ${name}\n`);
    return path.join(dir, name);
  });
  let second = null;
  try {
    const first = await start([a1]);
    try {
      await waitFor(async () => (await activeTab(first)) === 'a1.md', 10000, 'the first document');
      // A second document, dropped on the window as the host hands drops to the page.
      const file = await call(first, 'ReadFile', a2);
      assert.equal(file.ok, true, file.error);
      await first.executeScript(
        `window.dispatchEvent(new CustomEvent('tavlo-drop', {detail: {kind: 'file', file: arguments[0]}}))`, file.value);
      await waitFor(async () => JSON.stringify(await tabs(first)) === '["a1.md","a2.md"]', 10000, 'both documents');
      await waitFor(() => sessionDocuments().includes(a2), 5000, 'the first window\'s tabs saved');

      // `tavlo big.log`: another process with a window of its own.
      second = spawn(bin, [big], {stdio: 'ignore'});
      const ended = new Promise((resolve) => second.on('exit', resolve));
      await waitFor(() => sessionDocuments().includes(big), 20000, 'the second window\'s tabs saved');
      assert.ok(sessionDocuments().includes(a1), 'the second window\'s save kept the first window\'s tabs');
      second.kill('SIGTERM');
      await Promise.race([ended, new Promise((r) => setTimeout(r, 8000))]);
      assert.notEqual(second.exitCode, null, 'the second window ended');

      // The first window is closed by its close button, after the second one. The
      // click is made a moment later: the window goes away before a click command could answer.
      await first.executeScript(`setTimeout(() => document.querySelector('.titlebar__control--close').click(), 50)`);
      await waitFor(() => pidsOf(first).every((pid) => !fs.existsSync(`/proc/${pid}`)), 10000, 'the first window to end');
    } finally {
      await quit(first);
    }

    const next = await start([], undefined, {keepSession: true});
    try {
      await waitFor(async () => JSON.stringify((await tabs(next)).sort()) === '["a1.md","a2.md","big.log"]', 15000,
        'the tabs of both windows');
      // The first window ended last: its active document is the one shown.
      assert.equal(await activeTab(next), 'a2.md');
    } finally {
      await quit(next);
    }
  } finally {
    second?.kill('SIGKILL');
    fs.rmSync(dir, {recursive: true, force: true});
  }
});
