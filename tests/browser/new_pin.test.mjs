// A new PIN made on the PC: the pairing page asks first and says it was done; a paired
// phone is turned back to the PIN screen at its next poll, says why, and pairs again with
// the new code.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launch, launchOnPC, startWith, openPaired, screenshot, watchPolls } from '../lib/browser.mjs';

const NEW_PIN = 'This PC has a new PIN. Scan its new code or type the new PIN.';
const DONE = 'A new PIN was made. Every phone must scan the new code or type the new PIN.';

describe('a new PIN', () => {
  let q, browser, pcBrowser;
  before(async () => {
    q = await startWith({ pin: '012345' });
    browser = await launch();
    // The pairing page is this PC's own; on the LAN run its browser is started beside the program.
    pcBrowser = await launchOnPC(q);
  });
  after(async () => {
    await browser?.close();
    await pcBrowser?.close();
    await q?.stop();
  });

  // The button on the pairing page, pressed in this PC's own browser: it asks first.
  async function makeNewPin() {
    const pc = await (await pcBrowser.newContext({ viewport: { width: 1024, height: 900 } })).newPage();
    const connect = `http://127.0.0.1:${q.port}/connect`;
    await pc.goto(connect);
    assert.ok(await pc.getByText('Every phone must pair again with the new code.').isVisible());
    const yes = pc.getByRole('button', { name: 'Yes, make a new PIN' });
    assert.equal(await yes.isVisible(), false, 'one click does not make a PIN');
    await pc.getByText('Make a new PIN', { exact: true }).click();
    await yes.waitFor();
    assert.equal(readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8'), '012345', 'opening the step changed nothing');
    await screenshot(pc, 'connect-new-pin-confirm');
    await Promise.all([pc.waitForURL(`${connect}?made=1`), yes.click()]);
    const pin = readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8');
    assert.equal(await pc.getByRole('status').filter({ hasText: DONE }).count(), 1);
    await pc.locator('code', { hasText: pin }).first().waitFor();
    await screenshot(pc, 'connect-after-new-pin');
    await pc.context().close();
  }

  test('sends a paired phone back to the PIN screen saying why, and the new code pairs it again', async () => {
    const page = await openPaired(browser, q);
    const polls = watchPolls(page);
    await makeNewPin();
    const pin = readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8');
    assert.notEqual(pin, '012345');
    // The next poll is refused, and its answer is the PIN screen: the PIN that worked
    // is no typo.
    await polls.drawnBy((r) => r?.status() === 401, () => document.querySelector('h1')?.textContent === 'Connect to your PC', null,
      { what: 'the PIN screen' });
    assert.equal(await page.locator('#pin-notice').textContent(), NEW_PIN);
    await screenshot(page, 'pin-new-pin-on-the-pc');
    // A PIN typed wrong is a typo (the second wrong PIN from here: the tries left are said).
    const field = page.getByLabel('PIN', { exact: true });
    await field.fill(pin === '999999' ? '999998' : '999999');
    await Promise.all([page.waitForResponse('**/api/progress'), field.press('Enter')]);
    await page.waitForFunction(() => document.querySelector('#pin-notice strong')?.textContent === 'Wrong PIN');
    assert.equal(await page.locator('#pin-notice .pin-tries').textContent(), '3 tries left before a 5-minute wait');
    await field.fill(pin);
    await page.getByRole('button', { name: 'Connect' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), pin);
    await page.context().close();
  });
});
