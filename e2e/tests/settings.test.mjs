import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {By, Key} from 'selenium-webdriver';
import {call, quit, settingsPath, waitFor} from './harness.mjs';
import {openMarkdown} from './page.mjs';

test('the font size field takes the typed number when it is committed, not at every key', async () => {
  const {driver} = await openMarkdown('# Size\n');
  try {
    await driver.findElement(By.css('.titlebar__control--settings')).click();
    const field = await driver.findElement(By.css('.settings-popover input[type="number"]'));
    await field.sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE, '2');
    assert.equal(await field.getAttribute('value'), '2');
    await field.sendKeys('0');
    assert.equal(await field.getAttribute('value'), '20');
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => (await call(driver, 'GetPreferences')).value.fontSize === 20, 5000, 'the saved size');
    await field.sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE, '99', Key.ENTER);
    await waitFor(async () => (await field.getAttribute('value')) === '32', 5000, 'the clamped size');
  } finally {
    await quit(driver);
    fs.rmSync(settingsPath, {force: true});
  }
});
