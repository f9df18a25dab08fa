import {test} from 'node:test';
import assert from 'node:assert/strict';
import {By} from 'selenium-webdriver';
import {start, quit, waitFor} from './harness.mjs';

test('scripts reach the clipboard only from a user action, and reading it is allowed then', async () => {
  const driver = await start();
  try {
    const silent = await driver.executeAsyncScript(`const done = arguments[0];
      const area = document.createElement('textarea'); area.value = 'secret'; document.body.appendChild(area);
      area.select();
      const copy = document.execCommand('copy');
      const paste = document.execCommand('paste');
      area.remove();
      navigator.clipboard.readText().then(() => done({copy, paste, read: 'allowed'}),
        () => done({copy, paste, read: 'refused'}));`);
    assert.deepEqual(silent, {copy: false, paste: false, read: 'refused'});

    await driver.executeScript(`window.__clip = [];
      const add = (id, top, action) => { const b = document.createElement('button'); b.id = id; b.textContent = id;
        b.style = 'position:fixed;left:200px;top:' + top + 'px;width:120px;height:40px;z-index:99999';
        b.onclick = action; document.body.appendChild(b); };
      add('clip-write', 200, () => navigator.clipboard.writeText('from a click')
        .then(() => window.__clip.push('wrote'), e => window.__clip.push(String(e))));
      add('clip-read', 260, () => navigator.clipboard.readText()
        .then(t => window.__clip.push('read ' + t), e => window.__clip.push(String(e))));
      return 0;`);
    await driver.findElement(By.id('clip-write')).click();
    await waitFor(async () => (await driver.executeScript('return window.__clip.length')) === 1, 5000, 'the write');
    await driver.findElement(By.id('clip-read')).click();
    await waitFor(async () => (await driver.executeScript('return window.__clip.length')) === 2, 5000, 'the read');
    assert.deepEqual(await driver.executeScript('return window.__clip'), ['wrote', 'read from a click']);
  } finally {
    await quit(driver);
  }
});
