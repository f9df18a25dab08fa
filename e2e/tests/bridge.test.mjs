import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {start, call, quit, screenshot, tmp, waitFor} from './harness.mjs';

const methods = [
  'ReportRuntimeEvent', 'GetVersion', 'GetInitialFile', 'OpenFile', 'ReadFile', 'OpenLog', 'ReadLog', 'ReadLogBefore',
  'ReadLogWindow', 'StatLog', 'ReplaceLog', 'UndoLog', 'RedoLog', 'StartLogSave', 'StartLogSaveAs', 'PollLogSave',
  'CancelLogSave', 'FindLog', 'PollLogSearch', 'CancelLogSearch', 'CountLogMatches', 'PollLogCount', 'CancelLogCount',
  'CloseLog', 'LogLineAt', 'LogLineOffset', 'SaveFile', 'SaveFileAs', 'CheckFile', 'ResolveResource', 'OpenLink',
  'SaveLinkAs', 'ShowContextMenu',
  'ConfirmDiscard', 'ConfirmReload', 'ConfirmOverwrite', 'GetPreferences', 'SavePreferences', 'CheckApplicationUpdate',
  'InstallApplicationUpdate', 'SetDirty', 'SetBrowserFindEnabled', 'WindowMinimize', 'WindowToggleMaximize',
  'WindowClose', 'WindowDrag', 'WindowResize', 'CloseAfterSave',
];

let driver;
let doc;

before(async () => {
  doc = path.join(tmp, 'notes.md');
  fs.writeFileSync(doc, '# Notes\n\nfirst line\n');
  driver = await start([doc]);
});

after(async () => {
  if (driver) await quit(driver);
});

test('the page loads from the embedded origin', async () => {
  const href = await driver.executeScript('return window.location.href');
  assert.equal(href, 'tavlo://tavlo.local/index.html');
  assert.equal(await driver.executeScript('return window.isSecureContext'), true);
  const scripts = await driver.executeScript(
    'return Array.from(document.scripts).map(s => s.src).filter(Boolean)');
  assert.ok(scripts.some(s => s.endsWith('/assets/app.js')), `scripts: ${scripts}`);
  await screenshot(driver, 'start-with-document');
});

test('every bridge function exists', async () => {
  const present = await driver.executeScript(
    'return arguments[0].filter(n => typeof window[n] === "function")', methods);
  assert.deepEqual(present, methods);
});

test('a bridge call round-trips', async () => {
  assert.deepEqual(await call(driver, 'GetVersion'), {ok: true, value: 'v0.2.4.9'});
  const first = await call(driver, 'GetInitialFile');
  const second = await call(driver, 'GetInitialFile');
  assert.equal(first.ok, true);
  assert.equal(first.value.name, 'notes.md');
  assert.equal(first.value.path, doc);
  assert.equal(first.value.content, '# Notes\n\nfirst line\n');
  assert.deepEqual(second, first);
  const prefs = await call(driver, 'GetPreferences');
  assert.equal(prefs.ok, true);
  assert.equal(typeof prefs.value.theme, 'string');
  assert.equal(typeof prefs.value.checkForUpdates, 'boolean');
});

test('bridge failures reject with plain messages', async () => {
  assert.deepEqual(await call(driver, 'GetVersion', 1), {ok: false, error: 'function arguments mismatch'});
  const bad = await call(driver, 'CheckFile', 5);
  assert.equal(bad.ok, false);
  assert.match(bad.error, /cannot unmarshal number/);
  const missing = await call(driver, 'ReadFile', path.join(tmp, 'nope.md'));
  assert.equal(missing.ok, false);
  assert.match(missing.error, /nope\.md/);
});

test('results keep line separators and markup characters', async () => {
  const file = path.join(tmp, 'odd.md');
  const content = 'a\u2028b\u2029c </script> & <b>\n';
  fs.writeFileSync(file, content);
  const r = await call(driver, 'ReadFile', file);
  assert.equal(r.ok, true);
  assert.equal(r.value.content, content);
});

test('window operations are accepted', async () => {
  // Xvfb has no window manager: these only have to be callable.
  for (const [method, args] of [['WindowDrag', []], ['WindowResize', [13.7]], ['WindowResize', [9]],
    ['SetBrowserFindEnabled', [null]], ['SetDirty', [false]]]) {
    assert.deepEqual(await call(driver, method, ...args), {ok: true, value: null}, method);
  }
  const max = await call(driver, 'WindowToggleMaximize');
  assert.equal(max.ok, true);
  assert.equal(typeof max.value, 'boolean');
});

test('a log opens, reads and closes through the bridge', async () => {
  const log = path.join(tmp, 'server.log');
  fs.writeFileSync(log, 'alpha\nbeta\r\ngamma\n');
  const opened = await call(driver, 'OpenLog', log);
  assert.equal(opened.ok, true, opened.error);
  const info = opened.value;
  assert.equal(typeof info.handle, 'number');
  assert.equal(info.size, 18);
  const chunk = await call(driver, 'ReadLog', info.handle, 0, true);
  assert.equal(chunk.ok, true, chunk.error);
  assert.deepEqual(chunk.value.lines.map(l => l.text), ['alpha', 'beta', 'gamma']);

  // Find and count run as background jobs that the page polls.
  const poll = async (method, ...args) => {
    let r;
    await waitFor(async () => {
      r = await call(driver, method, info.handle, ...args);
      return !r.ok || r.value.done;
    }, 5000, `${method} to finish`);
    assert.equal(r.ok, true, r.error);
    return r.value;
  };
  const find = await call(driver, 'FindLog', info.handle, 'GAMMA', 0, false);
  assert.equal(find.ok, true, find.error);
  assert.deepEqual(await poll('PollLogSearch', find.value), {done: true, offset: 12});
  const count = await call(driver, 'CountLogMatches', info.handle, 'A');
  assert.equal(count.ok, true, count.error);
  assert.deepEqual(await poll('PollLogCount', count.value, 12), {done: true, total: 5, ordinal: 3});
  const empty = await call(driver, 'FindLog', info.handle, '', 0, false);
  assert.deepEqual(empty, {ok: false, error: 'search text must be 1 to 524288 bytes'});

  assert.deepEqual(await call(driver, 'CloseLog', info.handle), {ok: true, value: null});
  const closed = await call(driver, 'StatLog', info.handle);
  assert.equal(closed.ok, false);
});

test('dropped files are sorted into Markdown documents and logs', async () => {
  const items = await driver.executeAsyncScript(`const done = arguments[0];
    // Items go out as events once a handler is ready (the page may already be).
    window.__tavloDropHandlerReady = true;
    const seen = [];
    window.addEventListener('tavlo-drop', e => seen.push(e.detail));
    const dt = new DataTransfer();
    dt.items.add(new File(['# Dropped'], 'notes.MD', {type: 'text/markdown'}));
    dt.items.add(new File(['x'], 'server.LOG'));
    dt.items.add(new File(['y'], 'other.log'));
    dt.items.add(new File(['z'], 'image.png'));
    window.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
    const wait = () => seen.length >= 2 ? done(seen) : setTimeout(wait, 20);
    wait();`);
  // Every file that is not Markdown is a log (an image opens read-only as a binary one), and the
  // logs of one drop go to the open dialog together.
  assert.deepEqual(items, [
    {kind: 'log'},
    {kind: 'file', file: {path: '', name: 'notes.MD', content: '# Dropped', modifiedNs: 0}},
  ]);
});

// Last: it navigates away from the page. The page's own policy forbids fetch,
// so the answers are read as documents; headers are covered by unit tests.
test('the origin answers unknown paths with 404', async () => {
  await driver.get('tavlo://tavlo.local/assets/missing.js');
  assert.equal(await driver.executeScript('return document.body.textContent'), 'Not Found\n');
  await driver.get('tavlo://tavlo.local/assets/');
  assert.equal(await driver.executeScript('return document.body.textContent'), 'Not Found\n');
  await driver.get('tavlo://tavlo.local/assets/style%2Ecss?x=1#y');
  const text = await driver.executeScript('return document.body.textContent.length');
  assert.ok(text > 1000, `stylesheet length ${text}`);
});
