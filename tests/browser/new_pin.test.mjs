// A new PIN made on the PC: a paired phone is turned back to the PIN screen at its next
// poll and pairs again with the new code.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launch, startWith, openPaired, via, screenshot, watchPolls } from '../lib/browser.mjs';
import { requestFrom } from '../lib/netns.mjs';

describe('a new PIN', () => {
  let q, browser;
  before(async () => {
    q = await startWith({ pin: '012345' });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  // The button on the pairing page, pressed in this PC's own browser; on the LAN run the
  // program lives in a namespace whose loopback only that namespace reaches, so the same
  // request (with the page's origin) is sent from there.
  async function makeNewPin() {
    if (via === 'lan') {
      const r = requestFrom(q.namespace, q.port, {
        method: 'POST', path: '/connect/pin', host: `127.0.0.1:${q.port}`, headers: { Origin: `http://127.0.0.1:${q.port}` },
      });
      assert.equal(r.status, 303);
      return;
    }
    const pc = await (await browser.newContext({ viewport: { width: 1024, height: 900 } })).newPage();
    await pc.goto(`http://127.0.0.1:${q.port}/connect`);
    assert.ok(await pc.getByText('Every phone must pair again with the new code.').isVisible());
    await Promise.all([pc.waitForURL(`http://127.0.0.1:${q.port}/connect`), pc.getByRole('button', { name: 'Make a new PIN' }).click()]);
    const pin = readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8');
    await pc.locator('code', { hasText: pin }).first().waitFor();
    await screenshot(pc, 'connect-after-new-pin');
    await pc.context().close();
  }

  test('sends a paired phone back to the PIN screen, and the new code pairs it again', async () => {
    const page = await openPaired(browser, q);
    const polls = watchPolls(page);
    await makeNewPin();
    const pin = readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8');
    assert.notEqual(pin, '012345');
    // The next poll is refused, and its answer is the PIN screen.
    await polls.drawnBy((r) => r?.status() === 401, () => document.querySelector('h1')?.textContent === 'Connect to your PC', null,
      { what: 'the PIN screen' });
    assert.equal(await page.locator('main .notice').textContent(), 'Wrong PIN');
    await page.getByLabel('PIN').fill(pin);
    await page.getByRole('button', { name: 'Connect' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), pin);
    await page.context().close();
  });
});
