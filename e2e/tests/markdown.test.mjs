// The Markdown editor and its live preview in the real window: typing,
// rendering, raw HTML filtering, code colouring and copying, diagrams, scroll
// sync, zoom, views, the splitter, the light theme and the find box.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {execFileSync} from 'node:child_process';
import {By} from 'selenium-webdriver';
import {quit, screenshot, settingsPath, readSettings, waitFor} from './harness.mjs';
import {
  chooseTheme,
  clickView,
  ctrlWheel,
  dragSplitter,
  openMarkdown,
  paneWidths,
  pressKeysInEditor,
  previewEval,
  replaceEditorText,
  typeInEditor,
  waitForDiagrams,
  waitForPreview,
  waitForRedraw,
} from './page.mjs';

// Later tests start from default preferences, whatever these changed.
after(() => fs.rmSync(settingsPath, {force: true}));

test('typed Markdown shows headings, a table and task boxes in the preview', async () => {
  const {driver} = await openMarkdown('');
  try {
    await typeInEditor(driver, [
      '# Shopping',
      '',
      '## Fruit',
      '',
      '| Name | Qty |',
      '|---|---:|',
      '| Apple | 3 |',
      '| Pear | 12 |',
      '',
      '- [ ] buy bread',
      '- [x] buy milk',
      '',
    ].join('\n'));
    // Wait for the last typed words: the boxes appear while the rest is still being typed.
    await waitForPreview(driver,
      `content.querySelectorAll('li input').length === 2 && content.textContent.includes('buy milk')`,
      'the task list');
    const shown = await previewEval(driver, `({
      h1: [...content.querySelectorAll('h1')].map(h => h.textContent),
      h2: [...content.querySelectorAll('h2')].map(h => h.textContent),
      head: [...content.querySelectorAll('table thead th')].map(c => c.textContent),
      rows: [...content.querySelectorAll('table tbody tr')].map(r => [...r.cells].map(c => c.textContent)),
      qtyAlign: getComputedStyle(content.querySelector('table tbody td:last-child')).textAlign,
      boxes: [...content.querySelectorAll('li input')].map(b => ({
        type: b.type, checked: b.checked, disabled: b.disabled, text: b.parentElement.textContent.trim(),
      })),
      lines: [...content.querySelectorAll('[data-source-line]')].map(e => e.tagName + ':' + e.dataset.sourceLine),
    })`);
    assert.deepEqual(shown.h1, ['Shopping']);
    assert.deepEqual(shown.h2, ['Fruit']);
    assert.deepEqual(shown.head, ['Name', 'Qty']);
    assert.deepEqual(shown.rows, [['Apple', '3'], ['Pear', '12']]);
    assert.equal(shown.qtyAlign, 'right');
    assert.deepEqual(shown.boxes, [
      {type: 'checkbox', checked: false, disabled: false, text: 'buy bread'},
      {type: 'checkbox', checked: true, disabled: false, text: 'buy milk'},
    ]);
    assert.deepEqual(shown.lines.filter(l => /^(H1|H2|TABLE|UL|LI):/.test(l)),
      ['H1:1', 'H2:3', 'TABLE:5', 'UL:10', 'LI:10', 'LI:11']);
    const tab = await driver.executeScript('return document.querySelector(".tab--active .tab__name").textContent');
    assert.equal(tab, 'notes.md ●', 'typing marks the document dirty');

    // Further typing reaches the preview as well.
    await typeInEditor(driver, '### Later');
    await waitForPreview(driver, `[...content.querySelectorAll('h3')].some(h => h.textContent === 'Later')`,
      'the typed third-level heading');
  } finally {
    await quit(driver);
  }
});

test('raw HTML keeps only allowed tags, without attributes, and never runs scripts', async () => {
  const {driver} = await openMarkdown('# Start\n');
  try {
    await replaceEditorText(driver, [
      'Inline <b>bold</b>, <kbd>Ctrl</kbd> and <a href="https://example.com">link</a>.',
      '',
      '<script>window.__tavloInjected = 1</script>',
      '',
      '<iframe src="https://example.com/frame"></iframe>',
      '',
      '<div class="evil" style="color: red" onclick="window.__tavloInjected = 2">plain div</div>',
      '',
      '<img src="x.png" onerror="window.__tavloInjected = 3">',
      '',
      '<details open><summary>More</summary>',
      'inside',
      '</details>',
      '',
      '<!-- a comment -->',
      '',
      'The end',
    ].join('\n'));
    await waitForPreview(driver, `content.textContent.includes('The end')`, 'the pasted text');
    const shown = await previewEval(driver, `({
      elements: ['script', 'iframe', 'img', 'a', 'style'].filter(t => content.querySelector(t)),
      bold: content.querySelector('p b')?.textContent,
      kbd: content.querySelector('p kbd')?.textContent,
      div: (() => {
        const d = [...content.querySelectorAll('div')].find(e => e.textContent === 'plain div');
        return d && [...d.attributes].map(a => a.name);
      })(),
      detailsOpen: content.querySelector('details')?.open,
      summary: content.querySelector('details > summary')?.textContent,
      text: content.textContent,
      injected: window.__tavloInjected,
    })`);
    assert.deepEqual(shown.elements, []);
    assert.equal(shown.bold, 'bold');
    assert.equal(shown.kbd, 'Ctrl');
    assert.deepEqual(shown.div, ['data-source-line']);
    assert.equal(shown.detailsOpen, true);
    assert.equal(shown.summary, 'More');
    for (const literal of [
      '<a href="https://example.com">link</a>',
      '<script>window.__tavloInjected = 1</script>',
      '<iframe src="https://example.com/frame"></iframe>',
      '<img src="x.png" onerror="window.__tavloInjected = 3">',
      '<!-- a comment -->',
    ]) {
      assert.ok(shown.text.includes(literal), `shown as text: ${literal}`);
    }
    assert.equal(shown.injected, null);
  } finally {
    await quit(driver);
  }
});

test('fenced code is coloured and copies as plain text; Mermaid blocks become drawings or an error box', async () => {
  const {driver} = await openMarkdown('# Code\n');
  try {
    const broken = 'flowchart LR\n  A[Start] --> B{{Check';
    const doc = fixed => [
      '```javascript',
      'function greet(name) {',
      '  return "Hello, " + name; // greet',
      '}',
      '```',
      '',
      '```Mermaid',
      'flowchart LR',
      '  A[Write] --> B{Review}',
      '  B -->|ok| C[Publish]',
      '```',
      '',
      '```mermaid',
      fixed ? 'flowchart LR\n  A[Start] --> B[Check]' : broken,
      '```',
      '',
    ].join('\n');
    await replaceEditorText(driver, doc(false));
    await waitForPreview(driver, `content.querySelector('.mermaid-diagram--error') && content.querySelector('.mermaid-diagram > svg')`,
      'one drawing and one error box', 20000);
    await waitForPreview(driver, `content.querySelector('code[data-language="javascript"] span[class^="mtk"]')`,
      'coloured code');
    const shown = await previewEval(driver, `({
      colours: new Set([...content.querySelectorAll('code[data-language="javascript"] span')]
        .map(s => getComputedStyle(s).color)).size,
      // Coloured code keeps its line breaks as <br> and its spaces as no-break spaces.
      code: content.querySelector('code[data-language="javascript"]').innerText.replace(/\u00a0/g, ' '),
      copy: content.querySelector('.code-block button.code-copy')?.getAttribute('aria-label'),
      nodes: [...content.querySelectorAll('.mermaid-diagram > svg .node')].map(n => n.textContent.trim()).sort(),
      error: content.querySelector('.mermaid-diagram--error .mermaid-diagram__error')?.textContent,
      source: content.querySelector('.mermaid-diagram--error .mermaid-diagram__source')?.textContent,
    })`);
    assert.ok(shown.colours >= 3, `keywords, strings and comments in their own colours (${shown.colours})`);
    assert.equal(shown.code.trimEnd(), 'function greet(name) {\n  return "Hello, " + name; // greet\n}');
    assert.equal(shown.copy, 'Copy code');
    assert.deepEqual(shown.nodes, ['Publish', 'Review', 'Write']);
    assert.match(shown.error, /^Could not render Mermaid diagram: ./);
    assert.equal(shown.source, broken);

    // Fixing the diagram replaces the error box with a drawing.
    await replaceEditorText(driver, doc(true));
    const ids = await waitForDiagrams(driver, 2);
    assert.equal(new Set(ids).size, 2);
    assert.equal(await previewEval(driver, `content.querySelectorAll('.mermaid-diagram--error').length`), 0);

    // The copy button puts the code's plain text (not the coloured markup's) on the system clipboard.
    await driver.findElement(By.css('.code-block button.code-copy')).click();
    assert.equal(await driver.executeScript(
      'return document.querySelector(".code-block button.code-copy").getAttribute("aria-label")'), 'Copied');
    await waitFor(async () => (await driver.executeScript(
      'return document.querySelector(".code-block button.code-copy").getAttribute("aria-label")')) === 'Copy code',
    5000, 'the button label to return');
    await pressKeysInEditor(driver, 'ctrl+a ctrl+v');
    await waitForPreview(driver, `content.querySelector('.code-block') === null`, 'the pasted code');
    assert.equal(await previewEval(driver, `content.textContent.trim()`),
      'function greet(name) {\nreturn "Hello, " + name; // greet\n}');
  } finally {
    await quit(driver);
  }
});

test('scrolling the editor moves the preview to the same block, and back', async () => {
  const sections = [];
  for (let i = 1; i <= 120; i++) sections.push(`## Part ${i}`, '', `Text of part ${i}.`, '', '- one', '- two', '');
  const {driver} = await openMarkdown(sections.join('\n'), 'long.md');
  try {
    const previewTop = () => previewEval(driver, `(() => {
      const article = content.closest('.markdown-preview');
      const top = article.getBoundingClientRect().top + 8;
      const headings = [...content.querySelectorAll('h2')];
      const shown = headings.filter(h => h.getBoundingClientRect().top <= top + 1).pop();
      return {scrollTop: article.scrollTop, heading: shown ? shown.textContent : null};
    })()`);
    // Monaco draws only the visible lines; the smallest line number is the top one.
    const editorTop = () => driver.executeScript(`return Math.min(...[...document.querySelectorAll(
      '.editor-host .margin-view-overlays .line-numbers')].map(n => Number(n.textContent)).filter(n => n > 0))`);

    // Each part takes 7 lines; the preview shows the part of the editor's top line.
    await pressKeysInEditor(driver, Array(8).fill('Page_Down').join(' '));
    let expected;
    await waitFor(async () => {
      const top = await editorTop();
      expected = `Part ${Math.floor((top - 1) / 7) + 1}`;
      return top > 100 && (await previewTop()).heading === expected;
    }, 5000, 'the preview at the editor\'s part');
    assert.ok((await previewTop()).scrollTop > 0);

    // Scrolling the preview back to part 60 reveals its line (414) in the middle of the editor.
    await previewEval(driver, `(() => {
      const article = content.closest('.markdown-preview');
      const target = [...content.querySelectorAll('h2')].find(h => h.textContent === 'Part 60');
      article.scrollTop += target.getBoundingClientRect().top - article.getBoundingClientRect().top;
      return true;
    })()`);
    await waitFor(async () => {
      const top = await editorTop();
      return top > 380 && top < 414;
    }, 5000, 'the editor around line 414');
    assert.equal((await previewTop()).heading, 'Part 60', 'the editor does not push the preview elsewhere');
  } finally {
    await quit(driver);
  }
});

test('Ctrl+wheel zooms only the preview, between 50 and 200 per cent', async () => {
  const {driver} = await openMarkdown('# Zoom\n\nSome text to read.\n');
  try {
    const zoom = () => previewEval(driver, `content.style.zoom`);
    const page = () => driver.executeScript(
      'return [innerWidth, devicePixelRatio, document.querySelector(".titlebar").getBoundingClientRect().height]');
    const before = await page();

    await ctrlWheel(driver, '.markdown-preview', 2);
    await waitFor(async () => (await zoom()) === '1.2', 5000, 'zoom 120 %');
    await ctrlWheel(driver, '.markdown-preview', 12);
    await waitFor(async () => (await zoom()) === '2', 5000, 'zoom 200 %');
    await waitFor(() => fs.existsSync(settingsPath) && readSettings().preferences?.previewZoom === 200, 5000,
      'the saved zoom');

    // Over the editor the wheel changes neither the preview nor the page.
    await ctrlWheel(driver, '.editor-host', 3, false);
    await ctrlWheel(driver, '.markdown-preview', 1, false);
    await waitFor(async () => (await zoom()) === '1.9', 5000, 'zoom 190 %');
    assert.deepEqual(await page(), before);
  } finally {
    await quit(driver);
  }
});

const showcase = [
  '# Release notes',
  '',
  'Tavlo renders **Markdown** as you type: *tables*, task lists, code and diagrams.',
  '',
  '## Build flow',
  '',
  '```mermaid',
  'flowchart LR',
  '  A[Write] --> B{Review}',
  '  B -->|approved| C[Publish]',
  '  B -->|changes| A',
  '```',
  '',
  '## Checklist',
  '',
  '- [x] Editor and live preview',
  '- [x] Diagrams',
  '- [ ] Publish the release',
  '',
  '| Step | Time |',
  '|------|-----:|',
  '| Parse | 12 ms |',
  '| Render | 30 ms |',
  '',
  '```js',
  'export function greet(name) {',
  '  return `Hello, ${name}!`;',
  '}',
  '```',
  '',
].join('\n');

test('views, splitter and theme change the layout and redraw diagrams', async () => {
  const {driver} = await openMarkdown(showcase, 'release.md');
  try {
    let ids = await waitForDiagrams(driver, 1);
    await screenshot(driver, 'split-dark');

    const activeView = () => driver.executeScript(
      'return [...document.querySelectorAll(".view-switcher__button.active")].map(b => b.textContent)');
    const split = await paneWidths(driver);
    assert.deepEqual(await activeView(), ['Split']);
    assert.ok(Math.abs(split.editor - split.preview) <= split.splitter + 2, `half and half: ${JSON.stringify(split)}`);

    await clickView(driver, 'Editor');
    await waitFor(async () => (await paneWidths(driver)).preview === null, 5000, 'the preview to go');
    const editorOnly = await paneWidths(driver);
    assert.equal(editorOnly.editor, editorOnly.workspace);
    assert.equal(editorOnly.splitter, null);
    assert.deepEqual(await activeView(), ['Editor']);

    await clickView(driver, 'Preview');
    await waitFor(async () => (await paneWidths(driver)).editor === null, 5000, 'the editor to go');
    const previewOnly = await paneWidths(driver);
    assert.equal(previewOnly.preview, previewOnly.workspace);
    assert.deepEqual(await activeView(), ['Preview']);
    assert.equal(await driver.executeScript('return document.querySelector(".window-root").dataset.focusedPane'),
      'preview');
    ids = await waitForDiagrams(driver, 1);

    await clickView(driver, 'Split');
    await waitFor(async () => (await paneWidths(driver)).editor !== null, 5000, 'the editor to return');
    assert.deepEqual(await activeView(), ['Split']);
    ids = await waitForDiagrams(driver, 1);

    // Dragging the splitter moves the boundary with the pointer and redraws diagrams at the new width.
    await dragSplitter(driver, -200);
    await waitFor(async () => (await paneWidths(driver)).editor < split.editor - 150, 5000, 'a narrower editor');
    const dragged = await paneWidths(driver);
    assert.ok(dragged.preview > split.preview + 150, `wider preview: ${JSON.stringify(dragged)}`);
    ids = await waitForRedraw(driver, ids);

    // The editor keeps at least a quarter of the workspace.
    await dragSplitter(driver, -300);
    await waitFor(async () => (await paneWidths(driver)).editor < dragged.editor, 5000, 'the clamped editor');
    const clamped = await paneWidths(driver);
    assert.ok(Math.abs(clamped.editor - clamped.workspace * 0.25) <= 2, `a quarter: ${JSON.stringify(clamped)}`);
    ids = await waitForRedraw(driver, ids);
    await dragSplitter(driver, Math.round(split.editor - clamped.editor));
    await waitFor(async () => Math.abs((await paneWidths(driver)).editor - split.editor) <= 8, 5000,
      'the editor back at half');
    ids = await waitForRedraw(driver, ids);

    // The light theme recolours the shell, the editor, the preview and the diagrams.
    await chooseTheme(driver, 'light');
    ids = await waitForRedraw(driver, ids);
    const light = await driver.executeScript(`
      const preview = document.querySelector('.markdown-preview');
      return {
        previewClass: preview.className,
        background: getComputedStyle(preview).backgroundColor,
        heading: getComputedStyle(preview.querySelector('h1')).color,
        editorLight: document.querySelector('.monaco-editor').classList.contains('vs'),
        editorDark: document.querySelector('.monaco-editor').classList.contains('vs-dark'),
      };`);
    assert.deepEqual(light, {
      previewClass: 'markdown-preview markdown-preview--light',
      background: 'rgb(255, 255, 255)',
      heading: 'rgb(31, 35, 40)',
      editorLight: true,
      editorDark: false,
    });
    await waitFor(() => fs.existsSync(settingsPath) && readSettings().preferences?.theme === 'light', 5000,
      'the saved theme');
    // Nothing above (scroll sync, diagram helpers) may have scrolled the window's frame.
    assert.deepEqual(await driver.executeScript(
      `return [document.scrollingElement.scrollTop, document.scrollingElement.scrollHeight - innerHeight,
        document.querySelector('.titlebar').getBoundingClientRect().top]`), [0, 0, 0]);
    await screenshot(driver, 'split-light');
  } finally {
    await quit(driver);
  }
});

test('the find box in a narrow editor keeps room to type and shows the match count, in both themes', async () => {
  const {driver} = await openMarkdown('# Birds\n\nA wren, a robin and another wren by the wren house.\n');
  // Keys into whatever has the focus, as a person types them: the find box, once open.
  const keys = (chords) => execFileSync('sh', ['-c', `id=$(xdotool search --onlyvisible --name '(^|— )Tavlo$' | head -1); ` +
    `[ -n "$id" ] && xdotool windowfocus --sync "$id" key --clearmodifiers --delay 30 ${chords}`], {timeout: 10000});
  const box = () => driver.executeScript(`
    const widget = document.querySelector('.editor-host .find-widget.visible');
    if (!widget) return null;
    const rect = (e) => e.getBoundingClientRect();
    const [w, text, count] = [widget, widget.querySelector('.find-part textarea'), widget.querySelector('.matchesCount')];
    // The option toggles sit over the input's right end.
    const toggles = widget.querySelector('.find-part .monaco-findInput .controls');
    const typingEnd = toggles && rect(toggles).width > 0 ? rect(toggles).left : rect(text).right;
    return {
      count: count.textContent,
      countShown: rect(count).width > 0 && rect(count).left >= rect(text).right && rect(count).right <= rect(w).right,
      typing: Math.round(typingEnd - rect(text).left),
      inEditor: rect(w).left >= rect(document.querySelector('.editor-host')).left,
    };`);
  try {
    // Monaco's own layout hides the count below about 450 px and shrinks the box to a fixed
    // 257 px, then 170 px; a quarter of this window is the narrowest the splitter allows.
    for (const [theme, width, minTyping] of [['light', 400, 140], ['dark', 280, 90]]) {
      await chooseTheme(driver, theme);
      await dragSplitter(driver, width - (await paneWidths(driver)).editor);
      await waitFor(async () => Math.abs((await paneWidths(driver)).editor - width) <= 8, 5000, `a ${width} px editor`);
      await pressKeysInEditor(driver, 'ctrl+f');
      await waitFor(async () => (await box()) !== null, 5000, 'the find box');
      keys('ctrl+a w r e n');
      await waitFor(async () => /^[1-3] of 3$/.test((await box())?.count), 5000, 'the count of three matches');
      await screenshot(driver, `markdown-find-narrow-${theme}`);
      const shown = await box();
      assert.ok(shown.countShown && shown.inEditor && shown.typing >= minTyping, `${theme}, ${width} px: ${JSON.stringify(shown)}`);
      keys('ctrl+a o w l');
      await waitFor(async () => (await box())?.count === 'No results', 5000, 'no results');
      assert.ok((await box()).countShown, `${theme}, ${width} px: no results shown`);
      keys('Escape');
      await waitFor(async () => (await box()) === null, 5000, 'the find box to close');
    }
  } finally {
    await quit(driver);
  }
});
