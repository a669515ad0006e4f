// Pairing that mends itself: no request without a PIN, an old home-screen icon after a
// new PIN was typed, and a pairing link opened in a tab that is already on the page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch, startWith, restart, touchPhone, recordApi, pageWait, watchPolls } from '../lib/browser.mjs';

describe('pairing that mends itself', () => {
  let browser;
  // Each test has a program of its own: wrong PINs count per address, and a lock-out
  // lasts five minutes.
  const programs = [];
  before(async () => { browser = await launch(); });
  after(async () => {
    await browser?.close();
    for (const q of programs) await q.stop();
  });
  async function program(pin) {
    const q = await startWith({ pin });
    programs.push(q);
    return q;
  }
  async function restartWithPin(q, pin) {
    writeFileSync(path.join(q.dataDir, 'pin.txt'), pin);
    const again = await restart(q);
    programs.push(again);
    return again;
  }
  // The lists drawn, or what the screen shows instead.
  const listDrawn = (page) => page.locator('#count').waitFor().catch(async () => {
    assert.fail(`no list; the screen says: ${await page.locator('main').textContent()}`);
  });
  const pinScreen = (page) => page.getByRole('heading', { name: 'Connect to your PC' });
  // The open page's next poll after a new PIN is refused, and its answer is the PIN screen.
  const refusedAtNextPoll = (polls) => polls.drawnBy((r) => r?.status() === 401,
    () => document.querySelector('h1')?.textContent === 'Connect to your PC', null, { what: 'the PIN screen' });
  const submit = async (page, text) => {
    await page.getByLabel('PIN').fill(text);
    await page.getByRole('button', { name: 'Connect' }).tap();
  };
  // The PIN every API request of the context carried, and every refusal it got.
  function watch(context) {
    const pins = [], refusals = [];
    context.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/api/')) pins.push(r.headers()['x-pin']); });
    context.on('response', (r) => { if (r.status() === 401 || r.status() === 429) refusals.push(`${r.status()} ${new URL(r.url()).pathname}`); });
    return { pins, refusals };
  }

  test('five bare openings send nothing and lock nobody out: the right PIN then connects', async () => {
    const q = await program('012345');
    const context = await browser.newContext(touchPhone);
    const page = await context.newPage();
    const api = recordApi(page);
    for (let i = 1; i <= 5; i++) {
      await page.goto('about:blank');
      await page.goto(`${q.base}/`);
      await pinScreen(page).waitFor();
      assert.equal(await page.locator('#pin-notice').count(), 0, `opening ${i}`);
    }
    await pageWait(page, 3500); // nor does a poll go out behind the PIN screen, though one was due
    const beforeTyping = [...api];
    await submit(page, '012345');
    await listDrawn(page);
    assert.deepEqual(beforeTyping, []);
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), '012345');
    await context.close();
  });

  test('an old address PIN after a new PIN was typed: the icon keeps opening the lists', async () => {
    const first = await program('111111');
    const context = await browser.newContext(touchPhone);
    const page = await context.newPage();
    await page.goto(`${first.base}/#pin=111111`);
    await page.locator('#count').waitFor();

    // The player makes a new PIN on the PC; the open page is refused at its next poll.
    const polls = watchPolls(page);
    const q = await restartWithPin(first, '222222');
    await refusedAtNextPoll(polls);
    // The PIN it had worked: the PC has a new one, which the page says.
    assert.equal(await page.locator('#pin-notice').textContent(), 'This PC has a new PIN. Scan its new code or type the new PIN.');
    await submit(page, '222222');
    await listDrawn(page);
    await page.close();

    // The home-screen icon still opens /#pin=111111, five times: more than a lock-out needs.
    const seen = watch(context);
    for (let i = 1; i <= 5; i++) {
      const icon = await context.newPage();
      await icon.goto(`${q.base}/#pin=111111`);
      await listDrawn(icon);
      assert.equal(await pinScreen(icon).count(), 0, `opening ${i}`);
      await icon.close();
    }
    assert.deepEqual(seen.refusals, []);
    assert.ok(seen.pins.length >= 10 && seen.pins.every((p) => p === '222222'), `sent ${seen.pins}`);
    await context.close();
  });

  test('a pairing link opened in a tab already on the page is read at once', async () => {
    const first = await program('012345');
    const context = await browser.newContext(touchPhone);
    const page = await context.newPage();
    const seen = watch(context);
    // A bare page: the PIN screen. The link's fragment alone changes; nothing reloads.
    await page.goto(`${first.base}/`);
    await pinScreen(page).waitFor();
    await page.evaluate(() => { location.hash = '#pin=012345'; });
    await listDrawn(page);
    assert.deepEqual([...new Set(seen.pins)], ['012345']);
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), '012345');

    // A new PIN on the PC: this page is refused, and the new QR code opens in the same tab.
    const polls = watchPolls(page);
    const q = await restartWithPin(first, '333333');
    await refusedAtNextPoll(polls);
    const before = seen.pins.length;
    await page.evaluate(() => { location.hash = '#x=1&pin=333333'; });
    await listDrawn(page);
    assert.deepEqual([...new Set(seen.pins.slice(before))], ['333333']);
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), '333333');
    assert.equal((await q.get('/api/progress', { headers: { 'X-Pin': '333333' } })).status, 200);
    await context.close();
  });
});
