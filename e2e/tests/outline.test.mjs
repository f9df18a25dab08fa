// The outline of a Markdown document in the real window, worked with real
// keys through the X server: Ctrl+Shift+O opens it with the keys in its
// filter, typing filters, Enter jumps the editor and the preview to the
// heading, and the heading the cursor is under is marked. Screenshots of the
// open outline in both themes.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {execFileSync} from 'node:child_process';
import {By} from 'selenium-webdriver';
import {quit, screenshot, settingsPath, waitFor} from './harness.mjs';
import {chooseTheme, openMarkdown, pressKeysInEditor} from './page.mjs';

after(() => fs.rmSync(settingsPath, {force: true}));

// Short lines, so that no line wraps and the arrow keys move one source line each.
const filler = (n, what) => Array.from({length: n}, (_, i) => `${what} line ${i + 1}.`).join('\n\n');
const lines = [
  '# Guide', '', filler(6, 'Intro'), '',
  '## Install', '', filler(4, 'Install'), '',
  '### On Linux', '', filler(8, 'Linux'), '',
  '### On Windows', '', filler(8, 'Windows'), '',
  '## Usage', '', filler(8, 'Usage'), '',
  '### Keyboard tips', '', filler(8, 'Tips'), '',
  '# Appendix', '', filler(40, 'Appendix'), '',
].join('\n').split('\n');
const lineOf = (heading) => lines.indexOf(heading) + 1;

// Keys through the X server into the focused element of the window.
function keys(command) {
  execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); [ -n "$id" ] && ` +
    `xdotool windowfocus --sync "$id" && xdotool ${command}`], {timeout: 10000});
}

// What the outline and the panes show: the open outline's rows, where the
// keys are, the editor's cursor line and the preview's heading at its top.
function state(driver) {
  return driver.executeScript(`
    const outline = document.querySelector('.outline');
    const rows = [...document.querySelectorAll('.outline__row')];
    const text = (row) => row?.querySelector('.outline__text').textContent ?? null;
    const article = document.querySelector('.markdown-preview');
    const top = article.getBoundingClientRect().top;
    const headings = [...article.querySelectorAll('h1, h2, h3')];
    const atTop = headings.find((h) => Math.abs(h.getBoundingClientRect().top - top) < 4);
    return {
      open: outline !== null,
      filterFocused: document.activeElement?.classList.contains('outline__filter') ?? false,
      editorFocused: document.activeElement?.closest('.monaco-editor') !== null,
      rows: rows.map(text),
      selected: text(rows.find((r) => r.classList.contains('outline__row--selected'))),
      current: text(rows.find((r) => r.classList.contains('outline__row--current'))),
      cursorLine: Number(document.querySelector('.editor-host .active-line-number')?.textContent),
      previewTop: atTop?.textContent ?? null,
    };`);
}

async function until(driver, check, what) {
  let last;
  await waitFor(async () => check(last = await state(driver)), 10000, `${what} (last: ${JSON.stringify(last)})`);
  return last;
}

test('Ctrl+Shift+O, a filter and Enter take the editor and the preview to the heading; the cursor\'s heading is marked', async () => {
  const {driver} = await openMarkdown(lines.join('\n'), 'guide.md');
  try {
    await pressKeysInEditor(driver, 'ctrl+shift+o');
    let now = await until(driver, (s) => s.open && s.filterFocused && s.rows.length === 7, 'the outline with its filter focused');
    assert.deepEqual(now.rows, ['Guide', 'Install', 'On Linux', 'On Windows', 'Usage', 'Keyboard tips', 'Appendix']);
    // The cursor starts on the first line, under the first heading.
    assert.equal(now.current, 'Guide');

    keys('type --delay 40 windows');
    now = await until(driver, (s) => s.selected === 'On Windows', 'the filtered outline');
    // A match keeps the headings it is under.
    assert.deepEqual(now.rows, ['Guide', 'Install', 'On Windows']);
    await screenshot(driver, 'outline-dark');

    keys('key Return');
    now = await until(driver, (s) => !s.open && s.editorFocused && s.cursorLine === lineOf('### On Windows') &&
      s.previewTop === 'On Windows', 'the jump to "On Windows"');

    // Down to the first line under "Usage", then the outline again.
    const steps = lineOf('## Usage') + 2 - lineOf('### On Windows');
    keys(`key --delay 30 --repeat ${steps} Down`);
    await until(driver, (s) => s.cursorLine === lineOf('## Usage') + 2, 'the cursor under "Usage"');
    keys('key ctrl+shift+o');
    now = await until(driver, (s) => s.open && s.filterFocused && s.current === 'Usage', 'the outline marking "Usage"');
    assert.equal(now.selected, 'Usage', 'with nothing typed the selection starts on the cursor\'s heading');

    // Escape closes it and gives the keys back to the editor, its cursor where it was.
    keys('key Escape');
    now = await until(driver, (s) => !s.open && s.editorFocused, 'the outline to close');
    assert.equal(now.cursorLine, lineOf('## Usage') + 2);

    // The light theme; a click on a row jumps as Enter does.
    await chooseTheme(driver, 'light');
    await driver.findElement(By.css('.tabs__outline')).click();
    await until(driver, (s) => s.open && s.filterFocused, 'the outline from its button');
    await screenshot(driver, 'outline-light');
    await driver.findElement(By.css('.outline__row[data-line="' + lineOf('# Appendix') + '"]')).click();
    await until(driver, (s) => !s.open && s.cursorLine === lineOf('# Appendix') && s.previewTop === 'Appendix',
      'the jump to "Appendix"');
  } finally {
    await quit(driver);
  }
});
