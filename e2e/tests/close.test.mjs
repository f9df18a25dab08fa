import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {By} from 'selenium-webdriver';
import {start, call, quit, waitFor, writeSettings, logPath, settingsPath} from './harness.mjs';

// Answers the visible message box titled `title` with a key press, pressing
// again until the box is gone (a key sent before the focus moved is lost).
async function answerWhenShown(title, keys) {
  let pressed = false;
  await waitFor(() => {
    const r = spawnSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '^${title}$' | head -1); ` +
      `[ -n "$id" ] || exit 3; xdotool windowfocus "$id"; sleep 0.2; xdotool key --clearmodifiers ${keys}`],
    {timeout: 5000});
    if (r.status === 3) return pressed;
    pressed = pressed || r.status === 0;
    return false;
  }, 15000, `the "${title}" box to be answered`);
}

// The page reports its own dirty state too, so mark it dirty right before the
// close request, after the WebDriver script has returned (the request shows a
// modal box inside the call).
async function closeDirty(driver) {
  // The shell reports its own (clean) state once when it mounts; a report sent
  // before that would be overwritten by it.
  await waitFor(async () => driver.executeScript('return document.querySelector(".editor-host .monaco-editor") !== null'),
    10000, 'the shell');
  await driver.executeScript('setTimeout(() => window.SetDirty(true).then(() => window.WindowClose()), 100); return 0');
}

async function alive(driver) {
  try {
    return (await call(driver, 'GetVersion')).ok;
  } catch {
    return false;
  }
}

test('closing with unsaved changes asks first: Cancel keeps the window, No closes it', async () => {
  const driver = await start();
  try {
    await closeDirty(driver);
    await answerWhenShown('Unsaved changes', 'Escape');
    assert.equal(await alive(driver), true);

    await closeDirty(driver);
    await answerWhenShown('Unsaved changes', 'alt+n');
    await waitFor(async () => !(await alive(driver)), 10000, 'the window to close');
  } finally {
    await quit(driver);
  }
});

test('answering Yes asks the page to save and close', async () => {
  writeSettings({logs: {log_level: 'debug'}});
  const driver = await start();
  try {
    // The page closes by itself once its documents are saved; the report
    // proves the event reached it first.
    await driver.executeScript(`window.addEventListener('tavlo-save-and-close',
      () => window.ReportRuntimeEvent('e2e-save-and-close', 'seen'), true); return 0`);
    await closeDirty(driver);
    await answerWhenShown('Unsaved changes', 'Return');
    await waitFor(() => fs.existsSync(logPath) &&
      fs.readFileSync(logPath, 'utf8').includes('frontend event: e2e-save-and-close: seen'), 10000, 'the event');
  } finally {
    await quit(driver);
  }
});

test('the page closes after saving', async () => {
  const driver = await start();
  try {
    await driver.executeScript('setTimeout(() => window.SetDirty(true).then(() => window.CloseAfterSave()), 100); return 0');
    await waitFor(async () => !(await alive(driver)), 10000, 'the window to close');
  } finally {
    await quit(driver);
  }
});

// Tab names, and the active one, as the tab strip shows them.
const tabs = (driver) => driver.executeScript('return [...document.querySelectorAll(".tab .tab__name")].map(t => t.textContent)');
const activeTab = (driver) => driver.executeScript('return document.querySelector(".tab--active .tab__name")?.textContent');

// GTK tooltip windows of tavlo on screen (WebKitGTK shows a title attribute in one).
function nativeTooltips() {
  return execFileSync('sh', ['-c', `for w in $(xdotool search --onlyvisible --class '^tavlo$'); do ` +
    `xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q TOOLTIP && echo "$w"; done; true`], {timeout: 5000})
    .toString().split('\n').filter(Boolean);
}

// Moves the real pointer to the middle of the element `selector` (the index-th match), then nudges it
// so that GTK starts the tooltip's delay.
async function pointAt(driver, selector, index = 0) {
  const window = await driver.manage().window().getRect();
  const [x, y] = await driver.executeScript(`const r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`, selector, index);
  execFileSync('sh', ['-c', `xdotool mousemove ${Math.round(window.x + x)} ${Math.round(window.y + y)} ` +
    `sleep 0.1 mousemove_relative 1 0`], {timeout: 5000});
}

test('a tab closed under the pointer takes its tooltip along, by middle click and by Ctrl+W', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await waitFor(async () => (await tabs(driver)).length === 1, 10000, 'the first tab');
    for (const [how, keys] of [['a middle click', 'click 2'], ['Ctrl+W', 'key --clearmodifiers ctrl+w']]) {
      while ((await tabs(driver)).length < 3) {
        const count = (await tabs(driver)).length;
        await driver.findElement(By.css('.tabs__new')).click();
        await waitFor(async () => (await tabs(driver)).length === count + 1, 5000, 'a new tab');
      }
      await waitFor(async () => driver.executeScript('return document.activeElement?.closest(".editor-host .monaco-editor") != null'),
        5000, 'the keyboard focus in the editor');
      execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
        `xdotool windowfocus --sync "$id" key --clearmodifiers ctrl+End ctrl+Prior`], {timeout: 10000});
      const closing = await driver.executeScript('return document.querySelectorAll(".tab .tab__name")[1].textContent');
      await waitFor(async () => (await activeTab(driver)) === closing, 5000, 'the middle tab active');
      // From the editor onto the tab: after the first round this also shows the strip's tooltips came back.
      await pointAt(driver, '.editor-host');
      await pointAt(driver, '.tab .tab__name', 1);
      await waitFor(() => nativeTooltips().length === 1, 5000, `the tooltip of ${closing}`);

      // A hand on the mouse never rests quite still: the pointer stirs right after the close.
      execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
        `xdotool windowfocus --sync "$id" ${keys} && for i in 1 2 3 4 5 6; do sleep 0.05; xdotool mousemove_relative 1 0; done`],
      {timeout: 10000});
      await waitFor(async () => !(await tabs(driver)).includes(closing), 5000, `${how} closing ${closing}`);
      for (let i = 0; i < 10; i++) {
        assert.deepEqual(nativeTooltips(), [], `a tooltip in place of ${closing}, closed by ${how}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  } finally {
    await quit(driver);
  }
});
