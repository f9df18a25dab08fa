// The font-size field of the settings popover takes a number once it is
// committed, not on each key.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {By, Key} from 'selenium-webdriver';
import {start, quit, readSettings, settingsPath, waitFor} from './harness.mjs';

test('typing 20 in the font-size field gives 20, taken when the field is left', async () => {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start();
  try {
    await driver.findElement(By.css('.titlebar__control--settings')).click();
    const field = await driver.findElement(By.css('.settings-popover input[type="number"]'));
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys('2');
    await field.sendKeys('0');
    assert.equal(await field.getAttribute('value'), '20', 'the field keeps what is typed');
    await field.sendKeys(Key.TAB);
    await waitFor(() => fs.existsSync(settingsPath) && readSettings().preferences?.fontSize === 20, 5000, 'font size 20');

    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys('99', Key.ENTER);
    await waitFor(() => readSettings().preferences?.fontSize === 32, 5000, 'the largest size');
    assert.equal(await field.getAttribute('value'), '32');
  } finally {
    await quit(driver);
  }
});
