// Helpers for driving the Markdown page of a running tavlo: the Monaco
// editor, the preview, the view switcher, the splitter and the settings
// panel. Used by the Markdown tests and by bench/preview.
import fs from 'node:fs';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {By, Key, Origin} from 'selenium-webdriver';
import {start, tmp, settingsPath, waitFor} from './harness.mjs';

export {Key};

// A Markdown file with the given content in a fresh folder of its own.
export function markdownFile(content, name = 'notes.md') {
  const dir = fs.mkdtempSync(path.join(tmp, 'markdown-'));
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

// Starts tavlo with default preferences on a new Markdown file and waits
// until the editor is ready for keys and the preview has rendered the file.
export async function openMarkdown(content, name) {
  fs.rmSync(settingsPath, {force: true});
  const file = markdownFile(content, name);
  const driver = await start([file]);
  try {
    // The file's own tab: until it replaces the start document, the editor shows another model.
    const name = path.basename(file);
    await waitFor(async () => (await driver.executeScript(
      'return document.querySelector(".tab--active .tab__name")?.textContent')) === name, 10000, 'the document\'s tab');
    await editorInput(driver);
    await waitFor(() => hasPreview(driver), 10000, 'the preview');
    if (content.trim() !== '') {
      await waitForPreview(driver, 'content.textContent.trim() !== ""', 'the file in the preview');
    }
  } catch (error) {
    await driver.quit().catch(() => {});
    throw error;
  }
  return {driver, file};
}

async function hasPreview(driver) {
  return driver.executeScript('return document.querySelector(".markdown-preview__content") !== null');
}

// The text area through which Monaco takes keyboard input.
export async function editorInput(driver) {
  let input;
  await waitFor(async () => {
    [input] = await driver.findElements(By.css('.editor-host .monaco-editor textarea'));
    return input !== undefined;
  }, 10000, 'the Monaco editor');
  return input;
}

// Real key presses into the editor; a line feed is Shift+Enter, a plain line
// break: Enter itself would continue a list with a marker of its own. One
// WebDriver call per chord, since the driver keeps a chord's modifier held
// for the rest of a call.
export async function typeInEditor(driver, text) {
  const input = await editorInput(driver);
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await input.sendKeys(Key.chord(Key.SHIFT, Key.ENTER));
    if (lines[i] !== '') await input.sendKeys(lines[i]);
  }
}

// Key presses through the X server into the focused element of the page, for
// keys that WebDriver's own input does not turn into editing commands (Ctrl+V).
export async function pressKeysInEditor(driver, keys) {
  const input = await editorInput(driver);
  await driver.executeScript('arguments[0].focus()', input);
  execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
    `xdotool windowfocus --sync "$id" && xdotool key --clearmodifiers ${keys}`], {timeout: 5000});
}

// Turns the mouse wheel `clicks` notches with Ctrl held over the centre of the
// element `selector`, through the X server (WebDriver's wheel carries no Ctrl).
export async function ctrlWheel(driver, selector, clicks, away = true) {
  const window = await driver.manage().window().getRect();
  const [x, y] = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [r.left + r.width / 2, r.top + r.height / 2];`,
    selector,
  );
  const button = away ? 4 : 5;
  execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
    `xdotool windowfocus --sync "$id" mousemove ${Math.round(window.x + x)} ${Math.round(window.y + y)} ` +
    `keydown ctrl ${Array(clicks).fill(`click ${button}`).join(' ')} keyup ctrl`], {timeout: 5000});
}

// Selects the editor's whole text with Ctrl+A and pastes `text` over it, as a
// user pasting from the clipboard would (Monaco handles the paste event).
export async function replaceEditorText(driver, text) {
  const input = await editorInput(driver);
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
  const handled = await driver.executeScript(
    `const input = arguments[0];
     input.focus();
     const data = new DataTransfer();
     data.setData('text/plain', arguments[1]);
     const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true});
     input.dispatchEvent(event);
     return event.defaultPrevented;`,
    input,
    text,
  );
  if (!handled) throw new Error('the editor ignored the paste');
}

// Evaluates `expression` with `content` bound to the preview's content element.
export async function previewEval(driver, expression) {
  return driver.executeScript(
    `const content = document.querySelector('.markdown-preview__content');
     if (!content) return null;
     return (${expression});`,
  );
}

export async function waitForPreview(driver, expression, what, timeoutMs = 10000) {
  await waitFor(async () => Boolean(await previewEval(driver, expression)), timeoutMs, what);
}

// Ids of the drawn diagrams' SVG elements, in document order; every drawing gets a new id.
export async function diagramIds(driver) {
  return (await previewEval(driver, `[...content.querySelectorAll('.mermaid-diagram > svg')].map(s => s.id)`)) ?? [];
}

export async function waitForDiagrams(driver, count, timeoutMs = 20000) {
  await waitFor(async () => (await diagramIds(driver)).length === count, timeoutMs, `${count} drawn diagram(s)`);
  return diagramIds(driver);
}

// Waits until every diagram has been drawn again (new ids, none of `before`).
export async function waitForRedraw(driver, before, timeoutMs = 20000) {
  await waitFor(async () => {
    const now = await diagramIds(driver);
    return now.length === before.length && now.every(id => !before.includes(id));
  }, timeoutMs, 'the diagrams to be drawn again');
  return diagramIds(driver);
}

export async function paneWidths(driver) {
  return driver.executeScript(
    `const width = selector => {
       const element = document.querySelector(selector);
       return element ? Math.round(element.getBoundingClientRect().width) : null;
     };
     return {
       workspace: width('.workspace'),
       editor: width('.workspace__pane--editor'),
       preview: width('.workspace__pane--preview'),
       splitter: width('.splitter'),
     };`,
  );
}

// Presses on the splitter, moves the pointer `dx` pixels sideways and releases it.
export async function dragSplitter(driver, dx) {
  const splitter = await driver.findElement(By.css('.splitter'));
  await driver
    .actions({async: true})
    .move({origin: splitter})
    .press()
    .move({origin: Origin.POINTER, x: Math.round(dx / 2), y: 0, duration: 100})
    .move({origin: Origin.POINTER, x: dx - Math.round(dx / 2), y: 0, duration: 100})
    .release()
    .perform();
}

export async function clickView(driver, label) {
  const buttons = await driver.findElements(By.css('.view-switcher__button'));
  for (const button of buttons) {
    if ((await button.getText()) === label) {
      await button.click();
      return;
    }
  }
  throw new Error(`no view button ${label}`);
}

// Picks a theme in the settings panel and closes the panel again.
export async function chooseTheme(driver, theme) {
  await driver.findElement(By.css('.titlebar__control--settings')).click();
  await waitFor(async () => (await driver.findElements(By.css('.settings-popover select'))).length > 0, 5000,
    'the settings panel');
  await driver.findElement(By.css(`.settings-popover select option[value="${theme}"]`)).click();
  await waitFor(async () => (await driver.executeScript(
    'return document.querySelector(".window-root").classList.contains(arguments[0])', `theme-${theme}`)), 5000,
  `the ${theme} theme`);
  // A press outside the panel closes it.
  await driver.findElement(By.css('.statusbar')).click();
  await waitFor(async () => (await driver.findElements(By.css('.settings-popover'))).length === 0, 5000,
    'the settings panel to close');
}
