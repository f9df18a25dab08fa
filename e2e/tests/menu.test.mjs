import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {start, quit, call, artifacts} from './harness.mjs';
import {begin, outcome, sh} from './native.mjs';
import {editorInput} from './page.mjs';

// The menu grabs the keyboard while it is up, so keys reach it wherever the
// focus was; greyed items are skipped by the arrow keys.
const cases = [
  {name: 'link without save: first live item is Copy link', options: {link: true}, keys: 'Down Return', want: 'copyLink'},
  {name: 'link with save', options: {link: true, canSaveLink: true}, keys: 'Down Return', want: 'saveLink'},
  {name: 'selection in the editor: Cut then Copy',
    options: {editable: true, hasSelection: true, canSelectAll: true}, keys: 'Down Down Return', want: 'copy'},
  {name: 'nothing selected: only Select All is live', options: {canSelectAll: true, hasSelection: false},
    keys: 'Down Return', want: 'selectAll'},
  {name: 'Escape dismisses', options: {editable: true}, keys: 'Escape', want: ''},
];

test('the context menu returns the word of the chosen item', async () => {
  const driver = await start();
  try {
    // The first menu is timed by a fixed pause: it must not compete with the
    // editor's set-up, which runs after the shell's first paint.
    await editorInput(driver);
    for (const c of cases) {
      sh('xdotool mousemove 900 500');
      await begin(driver, c.name, 'ShowContextMenu', c.options);
      await new Promise(r => setTimeout(r, 800));
      sh(`xdotool key --delay 100 ${c.keys}`);
      assert.deepEqual(await outcome(driver, c.name), {ok: true, value: c.want}, c.name);
    }
    // A click outside the menu closes it with no choice, and the window
    // answers again at once.
    sh('xdotool mousemove 900 500');
    await begin(driver, 'outside', 'ShowContextMenu', {link: true});
    await new Promise(r => setTimeout(r, 800));
    sh('xdotool mousemove 10 10 click 1');
    assert.deepEqual(await outcome(driver, 'outside'), {ok: true, value: ''});
    assert.equal((await call(driver, 'GetVersion')).ok, true);
  } finally {
    await quit(driver);
  }
});

// The brightness (0-255) of the screen's pixel at x, y.
function brightness(x, y) {
  const out = sh(`import -window root -crop 1x1+${x}+${y} txt:-`).stdout;
  const m = /\((\d+(?:\.\d+)?)%?,(\d+(?:\.\d+)?)%?,(\d+(?:\.\d+)?)%?/.exec(out.split('\n')[1] ?? '');
  assert.ok(m, `a pixel at ${x},${y}: ${out}`);
  // The header names the depth: "# ImageMagick pixel enumeration: 1,1,65535,srgb".
  const depth = Number(/enumeration: \d+,\d+,(\d+)/.exec(out)?.[1] ?? 255);
  return ((Number(m[1]) + Number(m[2]) + Number(m[3])) / 3) * (255 / depth);
}

test('the context menu follows the page\'s theme', async () => {
  const driver = await start();
  try {
    await editorInput(driver);
    const seen = {};
    for (const dark of [true, false]) {
      sh('xdotool mousemove 600 300');
      await begin(driver, `dark ${dark}`, 'ShowContextMenu', {editable: true, canSelectAll: true, dark});
      await new Promise(r => setTimeout(r, 800));
      // Inside the menu, between its items' labels and its right edge.
      seen[dark] = brightness(610, 305);
      // The native menu is not part of the page: the screen holds the picture.
      fs.mkdirSync(artifacts, {recursive: true});
      sh(`import -window root -crop 520x360+480+220 ${path.join(artifacts, `context-menu-${dark ? 'dark' : 'light'}.png`)}`);
      sh('xdotool key Escape');
      assert.deepEqual(await outcome(driver, `dark ${dark}`), {ok: true, value: ''});
    }
    assert.ok(seen.true < 90, `a dark menu in the dark theme (brightness ${seen.true})`);
    assert.ok(seen.false > 180, `a light menu in the light theme (brightness ${seen.false})`);
  } finally {
    await quit(driver);
  }
});
