// The shell with real key presses through the X server: where the keys go
// when documents become active, undo that survives tab switches, tabs by
// keyboard, the settings popover's Escape and controls, and status messages
// that stay with their tab and fade.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {By} from 'selenium-webdriver';
import {start, quit, tmp, waitFor, settingsPath, sessionPath, screenshot} from './harness.mjs';

// Keys typed by a person: through the X server into whatever has the focus.
function typeKeys(...keys) {
  execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
    `xdotool windowfocus --sync "$id" && xdotool key --clearmodifiers --delay 30 ${keys.join(' ')}`], {timeout: 10000});
}

function typeText(text) {
  execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
    `xdotool windowfocus --sync "$id" && xdotool type --delay 30 -- "$1"`, 'type', text], {timeout: 10000});
}

const tabs = (driver) => driver.executeScript('return [...document.querySelectorAll(".tab .tab__name")].map(t => t.textContent)');
const activeTab = (driver) => driver.executeScript('return document.querySelector(".tab--active .tab__name")?.textContent');
const editorText = (driver) => driver.executeScript(
  'return [...document.querySelectorAll(".editor-host .view-line")].map(l => l.textContent).join("\\n").replace(/\\u00a0/g, " ")');

// The fault this guards against: the focus left on the body, a button or a tab, so keys go nowhere.
async function waitForEditorFocus(driver) {
  await waitFor(async () => driver.executeScript('return document.activeElement?.closest(".editor-host .monaco-editor") != null'),
    5000, 'the keyboard focus in the editor');
}

// Starts tavlo with default preferences on a new Markdown file in a folder of
// its own, waits for the file's tab, runs body, and cleans up.
async function withDocument(name, content, body) {
  const dir = fs.mkdtempSync(path.join(tmp, 'doc-'));
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([file]);
  try {
    await waitFor(async () => (await activeTab(driver)) === name, 10000, 'the document');
    await body(driver, file);
  } finally {
    await quit(driver);
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

async function waitForEditorText(driver, text) {
  await waitFor(async () => (await editorText(driver)) === text, 5000, `the editor to hold ${JSON.stringify(text)}`);
}

test('keys reach the editor at start, after "+", after a tab click and after a close; undo survives a switch', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await waitFor(async () => (await driver.findElements(By.css('.editor-host .monaco-editor'))).length === 1, 10000,
      'the editor');
    await waitForEditorFocus(driver);
    typeText('first');
    await waitForEditorText(driver, 'first');

    await driver.findElement(By.css('.tabs__new')).click();
    await waitFor(async () => (await tabs(driver)).length === 2, 5000, 'the new tab');
    await waitForEditorFocus(driver);
    // Spaces used to press the focused "+" again and open more tabs.
    typeText('  second');
    await waitForEditorText(driver, '  second');
    assert.deepEqual(await tabs(driver), ['Untitled-1.md ●', 'Untitled-2.md ●']);

    await driver.findElement(By.css('.tab:first-child')).click();
    await waitForEditorText(driver, 'first');
    await waitForEditorFocus(driver);
    typeText('!');
    await waitForEditorText(driver, 'first!');
    // The first document's own history: back to empty, and so no longer dirty.
    typeKeys('ctrl+z', 'ctrl+z');
    await waitForEditorText(driver, '');
    await waitFor(async () => (await activeTab(driver)) === 'Untitled-1.md', 5000, 'the clean first tab');

    // Tabs by keyboard.
    typeKeys('ctrl+Tab');
    await waitFor(async () => (await activeTab(driver)) === 'Untitled-2.md ●', 5000, 'Ctrl+Tab');
    typeKeys('ctrl+Prior');
    await waitFor(async () => (await activeTab(driver)) === 'Untitled-1.md', 5000, 'Ctrl+PageUp');
    typeKeys('ctrl+w');
    await waitFor(async () => (await tabs(driver)).length === 1, 5000, 'Ctrl+W closing the clean tab');
    await waitForEditorFocus(driver);
    typeText('x');
    await waitForEditorText(driver, '  secondx');
  } finally {
    await quit(driver);
  }
});

test('Escape closes the settings popover and gives the keys back; its controls follow the dark theme', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await waitFor(async () => (await driver.findElements(By.css('.editor-host .monaco-editor'))).length === 1, 10000,
      'the editor');
    await waitForEditorFocus(driver);
    await driver.findElement(By.css('.titlebar__control--settings')).click();
    await waitFor(async () => (await driver.findElements(By.css('.settings-popover'))).length === 1, 5000, 'the popover');
    const [background, color] = await driver.executeScript(
      `const s = getComputedStyle(document.querySelector('.settings-popover select'));
       return [s.backgroundColor, s.color];`);
    const luminance = (css) => {
      const [r, g, b] = css.match(/\d+/g).map(Number);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    assert.ok(luminance(background) < 80 && luminance(color) > 170, `readable select: ${color} on ${background}`);
    await screenshot(driver, 'settings-dark');

    typeKeys('Escape');
    await waitFor(async () => (await driver.findElements(By.css('.settings-popover'))).length === 0, 5000,
      'Escape to close the popover');
    await waitForEditorFocus(driver);
    typeText('back');
    await waitForEditorText(driver, 'back');
  } finally {
    await quit(driver);
  }
});

test('a status message stays with the tab it is about and fades after a few seconds', async () => {
  await withDocument('kept.md', '# kept\n', async (driver, file) => {
    await waitForEditorFocus(driver);
    typeKeys('ctrl+s');
    const message = () => driver.executeScript('return document.querySelector(".statusbar__message").textContent');
    await waitFor(async () => (await message()) === 'Saved kept.md', 5000, 'the save message');
    const shownAt = Date.now();
    await driver.findElement(By.css('.tabs__new')).click();
    await waitFor(async () => (await message()) === 'Unsaved document', 5000, 'the new tab\'s own status');
    await driver.findElement(By.css('.tab:first-child')).click();
    await waitFor(async () => (await activeTab(driver)) === 'kept.md', 5000, 'back on the saved tab');
    // Back well within its lifetime the message is still there; a slow machine may take longer to get back.
    const back = await message();
    if (Date.now() - shownAt < 2500) assert.equal(back, 'Saved kept.md');
    await waitFor(async () => (await message()) === file, 10000, 'the message to give way to the tab\'s own status');
    assert.ok(Date.now() - shownAt >= 2000, 'the message stayed for a few seconds');
  });
});

// Answers the visible message box titled `title` with keys, pressing again until the box is gone.
async function answerWhenShown(title, keys) {
  let pressed = false;
  await waitFor(() => {
    try {
      execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '^${title}$' | head -1); ` +
        `[ -n "$id" ] || exit 3; xdotool windowfocus "$id"; sleep 0.2; xdotool key --clearmodifiers ${keys}`],
      {timeout: 5000});
      pressed = true;
      return false;
    } catch (error) {
      return error.status === 3 && pressed;
    }
  }, 15000, `the "${title}" box to be answered`);
}

test('a document deleted on disk is marked, and closing it asks first', async () => {
  await withDocument('gone.md', '# soon gone\n', async (driver, file) => {
    fs.rmSync(file);
    await waitFor(async () => driver.executeScript('return document.querySelector(".tab--active.tab--missing") !== null'),
      6000, 'the tab marked as deleted');
    assert.equal(await activeTab(driver), 'gone.md ●');
    const message = await driver.executeScript('return document.querySelector(".statusbar__message").textContent');
    assert.equal(message, `${file} was deleted on disk; save to keep it`);
    await screenshot(driver, 'tab-deleted-on-disk');

    await driver.executeScript('setTimeout(() => document.querySelector(".tab--active .tab__close").click(), 100)');
    await answerWhenShown('Unsaved changes', 'Escape');
    assert.deepEqual(await tabs(driver), ['gone.md ●']);
  });
});

// The editor reports typing to the shell a frame late, so that keys never
// wait for the copy of the text. Keys sent with no pause before Ctrl+S or
// Ctrl+Tab land inside that frame: the save must still write them, and the
// switch must leave them with the document they were typed into.
test('the last keys before Ctrl+S and before Ctrl+Tab stay with their document', async () => {
  await withDocument('quick.md', 'start\n', async (driver, file) => {
    await waitForEditorFocus(driver);
    typeKeys('ctrl+End');
    execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
      `xdotool windowfocus --sync "$id" && xdotool key --delay 1 f a s t ctrl+s`], {timeout: 10000});
    await waitFor(async () => fs.readFileSync(file, 'utf8') === 'start\nfast', 5000, 'the save with every key');
    await waitFor(async () => (await activeTab(driver)) === 'quick.md', 5000, 'the saved tab');

    await driver.findElement(By.css('.tabs__new')).click();
    await waitFor(async () => (await tabs(driver)).length === 2, 5000, 'the new tab');
    await waitForEditorFocus(driver);
    execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
      `xdotool windowfocus --sync "$id" && xdotool key --delay 1 n e w ctrl+Tab`], {timeout: 10000});
    await waitFor(async () => (await activeTab(driver)) === 'quick.md', 5000, 'Ctrl+Tab');
    await waitForEditorText(driver, 'start\nfast');
    typeKeys('ctrl+Tab');
    await waitFor(async () => /^Untitled-\d+\.md ●$/.test(await activeTab(driver)), 5000, 'the new tab, edited');
    await waitForEditorText(driver, 'new');
  });
});

test('saving over a file another program changed asks first, and Escape keeps the other program\'s text', async () => {
  await withDocument('shared.md', 'mine\n', async (driver, file) => {
    await waitForEditorFocus(driver);
    fs.writeFileSync(file, 'theirs\n');
    fs.utimesSync(file, new Date(), new Date(Date.now() + 5000));
    // Keep My Version: the question about reloading gets the safe answer.
    await answerWhenShown('File changed', 'Escape');
    await waitForEditorFocus(driver);
    typeKeys('ctrl+End');
    typeText('more');
    await waitFor(async () => (await activeTab(driver)) === 'shared.md ●', 5000, 'the edit');

    typeKeys('ctrl+s');
    await answerWhenShown('File changed', 'Escape');
    const message = () => driver.executeScript('return document.querySelector(".statusbar__message").textContent');
    await waitFor(async () => (await message()) === 'Not saved: shared.md was changed by another application', 5000,
      'the refused save');
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');

    await waitForEditorFocus(driver);
    typeKeys('ctrl+s');
    await answerWhenShown('File changed', 'alt+o');
    await waitFor(async () => (await message()) === 'Saved shared.md', 5000, 'the save');
    assert.equal(fs.readFileSync(file, 'utf8'), 'mine\nmore');
  });
});

test('Enter continues and ends lists, Tab indents an item, Ctrl+B makes a word bold', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await waitForEditorFocus(driver);
    typeText('- milk');
    typeKeys('Return');
    typeText('eggs');
    typeKeys('Tab');
    await waitForEditorText(driver, '- milk\n  - eggs');
    typeKeys('Return', 'Return');
    await waitForEditorText(driver, '- milk\n  - eggs\n');
    typeText('1. one');
    typeKeys('Return');
    typeText('two');
    await waitForEditorText(driver, '- milk\n  - eggs\n1. one\n2. two');
    typeKeys('ctrl+shift+Left', 'ctrl+b');
    await waitForEditorText(driver, '- milk\n  - eggs\n1. one\n2. **two**');
  } finally {
    await quit(driver);
  }
});

test('Enter keeps a nested item at its depth; Tab and Shift+Tab move it one level of the list', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await waitForEditorFocus(driver);
    typeText('- a');
    typeKeys('Return', 'Tab');
    typeText('b');
    typeKeys('Return');
    typeText('c');
    typeKeys('Return');
    typeText('d');
    await waitForEditorText(driver, '- a\n  - b\n  - c\n  - d');
    typeKeys('shift+Tab');
    await waitForEditorText(driver, '- a\n  - b\n  - c\n- d');
    typeKeys('Return', 'Return');
    typeText('1. one');
    typeKeys('Return', 'Tab');
    typeText('x');
    // One level under a numbered item is the width of its marker.
    await waitForEditorText(driver, '- a\n  - b\n  - c\n- d\n1. one\n   2. x');
  } finally {
    await quit(driver);
  }
});

test('Ctrl+= and Ctrl+- zoom the focused preview, Ctrl+0 resets it', async () => {
  await withDocument('zoom.md', '# Zoom\n\nSome text.\n', async (driver, file) => {
    const zoom = () => driver.executeScript('return document.querySelector(".markdown-preview__content")?.style.zoom ?? ""');
    // The newly active document takes the focus first; the click then moves it to the preview.
    await waitForEditorFocus(driver);
    // The preview renders in a worker: its paragraph comes a moment later.
    await waitFor(async () => (await driver.findElements(By.css('.markdown-preview__content p'))).length > 0, 10000,
      'the rendered preview');
    await driver.findElement(By.css('.markdown-preview__content p')).click();
    await waitFor(async () => (await driver.executeScript('return document.querySelector(".window-root").dataset.focusedPane')) ===
      'preview', 5000, 'the preview focused');
    typeKeys('ctrl+equal', 'ctrl+equal');
    await waitFor(async () => (await zoom()) === '1.2', 5000, 'zoom 120 %');
    typeKeys('ctrl+minus');
    await waitFor(async () => (await zoom()) === '1.1', 5000, 'zoom 110 %');
    typeKeys('ctrl+0');
    await waitFor(async () => ['1', ''].includes(await zoom()), 5000, 'zoom back to 100 %');
  });
});

test('a press outside the settings popover closes it; the split is saved once the splitter rests', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await waitForEditorFocus(driver);
    await driver.findElement(By.css('.titlebar__control--settings')).click();
    await waitFor(async () => (await driver.findElements(By.css('.settings-popover'))).length === 1, 5000, 'the popover');
    await driver.actions().move({origin: await driver.findElement(By.css('.statusbar'))}).press().release().perform();
    await waitFor(async () => (await driver.findElements(By.css('.settings-popover'))).length === 0, 5000,
      'an outside press to close the popover');

    const splitter = await driver.findElement(By.css('.splitter'));
    const workspace = await (await driver.findElement(By.css('.workspace'))).getRect();
    let actions = driver.actions().move({origin: splitter}).press();
    for (let i = 1; i <= 6; i++) actions = actions.move({origin: splitter, x: i * 20, y: 0});
    await actions.release().perform();
    const shown = await driver.executeScript(
      'return document.querySelector(".workspace__pane--editor").getBoundingClientRect().width');
    const expected = (shown / workspace.width) * 100;
    await waitFor(() => {
      const split = fs.existsSync(settingsPath) ? JSON.parse(fs.readFileSync(settingsPath, 'utf8')).preferences?.split : 0;
      return Math.abs(split - expected) < 1;
    }, 5000, 'the resting split in the settings');
  } finally {
    await quit(driver);
  }
});

const windowName = () => execFileSync('sh', ['-c',
  `xdotool search --onlyvisible --name '(^|— )Tavlo$' getwindowname | head -1`], {timeout: 5000}).toString().trim();

test('the window title names the active document and its unsaved state; Ctrl+F over the preview finds in the page', async () => {
  await withDocument('title.md', '# Title\n\nA needle in the text.\n', async (driver) => {
    await waitFor(async () => windowName() === 'title.md — Tavlo', 5000, 'the document in the window title');
    await waitForEditorFocus(driver);
    typeText('x');
    await waitFor(async () => windowName() === '● title.md — Tavlo', 5000, 'the unsaved mark in the window title');

    // A real click into the preview, then Ctrl+F: the preview's find bar takes the typed text; closed, it leaves the match selected.
    await waitFor(async () => driver.executeScript('return !!document.querySelector(".markdown-preview p")'), 10000,
      'the preview');
    const rect = await driver.manage().window().getRect();
    const [x, y] = await driver.executeScript(`const r = document.querySelector('.markdown-preview p').getBoundingClientRect();
      return [r.left + 10, r.top + r.height / 2];`);
    execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); ` +
      `xdotool windowfocus --sync "$id" mousemove ${Math.round(rect.x + x)} ${Math.round(rect.y + y)} click 1`], {timeout: 5000});
    await waitFor(async () => driver.executeScript('return document.activeElement?.closest(".markdown-preview") != null'),
      5000, 'the focus in the preview');
    typeKeys('ctrl+f');
    await new Promise((r) => setTimeout(r, 300));
    typeText('needle');
    typeKeys('Return', 'Escape');
    await waitFor(async () => (await driver.executeScript('return String(window.getSelection())')) === 'needle', 5000,
      'the match selected by the find bar');
  });
});

test('a start without a document reopens the last session; the Open button lists recent files', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'session-'));
  const [a, b] = ['first.md', 'second.md'].map((name) => {
    fs.writeFileSync(path.join(dir, name), `# ${name}\n`);
    return path.join(dir, name);
  });
  fs.rmSync(settingsPath, {force: true});
  const session = () => {
    try {
      return JSON.parse(fs.readFileSync(sessionPath, 'utf8'));
    } catch {
      return null;
    }
  };
  try {
    for (const [file, keep] of [[a, false], [b, true]]) {
      const driver = await start([file], undefined, {keepSession: keep});
      try {
        await waitFor(async () => (await activeTab(driver)) === path.basename(file), 10000, 'the document');
        await waitFor(async () => session()?.documents?.[0] === file, 5000, 'the session saved');
      } finally {
        await quit(driver);
      }
    }
    // The fields every build reads; beside them, each window's own entry.
    const {documents, active, recent} = session();
    assert.deepEqual({documents, active, recent}, {documents: [b], active: 0, recent: [b, a]});

    let driver = await start([], undefined, {keepSession: true});
    try {
      // The untitled start document gives way to the restored one.
      await waitFor(async () => JSON.stringify(await tabs(driver)) === '["second.md"]', 10000, 'the restored tab');
      await waitForEditorFocus(driver);
      await driver.findElement(By.css('.recent-menu__button')).click();
      await waitFor(async () => driver.executeScript('return document.activeElement?.getAttribute("role") === "menuitem"'),
        5000, 'the focus in the recent files menu');
      await screenshot(driver, 'recent-files-menu');
      typeKeys('Down', 'Return');
      await waitFor(async () => (await activeTab(driver)) === 'first.md', 10000, 'the recent file opened');
      await waitFor(async () => session()?.documents?.length === 2 && session().active === 1, 5000, 'the session saved');
    } finally {
      await quit(driver);
    }

    driver = await start([], undefined, {keepSession: true});
    try {
      await waitFor(async () => JSON.stringify(await tabs(driver)) === '["second.md","first.md"]', 10000, 'both tabs back');
      assert.equal(await activeTab(driver), 'first.md');
    } finally {
      await quit(driver);
    }
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});
