// The window shows the application and nothing else: whatever script a
// document smuggles into the page, it cannot take the window elsewhere, open
// another one, or reach the host from a page that is not the application's.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {start, call, quit} from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('navigations away from the application are refused, and the bridge keeps answering', async () => {
  const driver = await start();
  try {
    const home = await driver.executeScript('return location.href');
    assert.match(home, /^tavlo:\/\//);
    const attempts = [
      `location.href = 'https://example.com/'`,
      `location.href = 'http://127.0.0.1:9/'`,
      `location.href = 'data:text/html,<script>window.tavloPwned = 1<\\/script>'`,
      `location.href = 'about:blank'`,
      `location.href = 'file:///etc/passwd'`,
      `const f = document.createElement('form'); f.action = 'https://example.com/'; f.method = 'post';
       document.body.appendChild(f); f.submit();`,
      `const a = document.createElement('a'); a.href = 'https://example.com/'; a.target = '_blank';
       document.body.appendChild(a); a.click();`,
    ];
    for (const attempt of attempts) {
      await driver.executeScript(`window.__stillHere = true; ${attempt}`);
      await sleep(400);
      assert.equal(await driver.executeScript('return location.href'), home, attempt);
      assert.equal(await driver.executeScript('return window.__stillHere === true'), true, `the page was replaced: ${attempt}`);
    }
    assert.equal(await driver.executeScript(`return window.open('https://example.com/')`), null, 'window.open');
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.deepEqual(await call(driver, 'GetVersion').then((r) => r.ok), true);
  } finally {
    await quit(driver);
  }
});
