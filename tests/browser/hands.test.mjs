// Taps on a touch screen: a quick second tap after the tap that opened an item, a
// double tap on a state button on a fast and a slow network, and Undo.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launch, startWith, fixtureList, openPaired, recordPosts, touchPhone, progressOnDisk, eventually, screenshot, tapAt, centreOf,
  throttle, frames, pastTapGuard, tapsHandled, answerTaken,
} from '../lib/browser.mjs';
import { sleep } from '../lib/quillmere.mjs';

// Thirty items of one layout after the fixture's, so that a row far down the list can
// be scrolled under any point of an item's view.
const list = fixtureList((d) => {
  for (let i = 1; i <= 30; i++) {
    d.items.push({
      id: 2000 + i, name: `Filler ${i}`, type: 'unique', slot: 'Boots', classes: ['Rogue'],
      routes: [{ source: 'ash-king', status: 'confirmed' }], lastVerified: '2026-12-01', verifiedSeason: 16,
    });
  }
});

describe('taps on a touch screen', () => {
  let q, browser;
  before(async () => {
    q = await startWith({ list });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  // A paired phone with its DevTools session, and every change it sends.
  async function openPhone() {
    const page = await openPaired(browser, q, { context: touchPhone });
    return { page, cdp: await page.context().newCDPSession(page), posts: recordPosts(page) };
  }
  const post = (body) => fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });
  const onDisk = (want) => eventually(() => assert.deepEqual(progressOnDisk(q), want));
  // A player's next tap on a view that has just come up: the list's hold of its place
  // (eight frames) over, and past the page's guard against a double tap's second tap.
  const settle = async (page) => {
    await frames(page, 12);
    await pastTapGuard(page);
  };

  test('a second tap soon after the tap that opened an item does nothing; one after a moment ticks', async () => {
    const { page, cdp, posts } = await openPhone();
    const row = page.locator('#i-2025');
    // Where the first step's label of such an item is: the item view opens at the top.
    await row.tap();
    const target = await centreOf(page.getByText('Summon the Ash King'));
    await settle(page);
    await page.getByRole('button', { name: '‹ Back' }).tap();
    await page.locator('#count').waitFor();

    // The list scrolled so that the row lies under that point, then tap, pause, tap. The
    // list itself has just come back, so the first tap waits until it has settled.
    const doubleTap = async (pause) => {
      await settle(page);
      await row.evaluate((el, y) => scrollBy(0, el.getBoundingClientRect().top + el.offsetHeight / 2 - y), target.y);
      const box = await row.boundingBox();
      assert.ok(box.y < target.y && target.y < box.y + box.height, `row at ${box.y}..${box.y + box.height}, point at ${target.y}`);
      const first = Date.now();
      await tapAt(cdp, target);
      // The first tap opened the item: the second one lands on its view.
      assert.equal(await page.locator('h1').textContent(), 'Filler 25');
      await sleep(pause - (Date.now() - first));
      await tapAt(cdp, target);
    };
    const box = page.locator('[id="c-ash-king/summon"]');

    await doubleTap(180);
    await tapsHandled(page, page.locator('h1')); // a change would have been sent by now
    assert.deepEqual(posts, []);
    assert.equal(await box.isChecked(), false);
    assert.deepEqual(progressOnDisk(q), {});

    await settle(page);
    await page.getByRole('button', { name: '‹ Back' }).tap();
    await page.locator('#count').waitFor();
    await doubleTap(500); // 350 ms of guard and a little more
    await eventually(() => assert.deepEqual(posts, [{ id: 2025, step: 'ash-king/summon', done: true }]));
    await onDisk({ 2025: { steps: { 'ash-king/summon': true } } });
    assert.equal(await box.isChecked(), true);

    // A mouse is never held back: one click opens the item, one 180 ms later ticks.
    await settle(page);
    await page.getByRole('button', { name: '‹ Back' }).tap();
    await page.locator('#count').waitFor();
    await row.evaluate((el, y) => scrollBy(0, el.getBoundingClientRect().top + el.offsetHeight / 2 - y), target.y);
    const rowBox = await row.boundingBox();
    await settle(page);
    // Clicks at two places are two single clicks, not a double click.
    await page.mouse.click(rowBox.x + 8, target.y);
    await sleep(180);
    await page.mouse.click(target.x, target.y);
    await eventually(() => assert.deepEqual(posts.at(-1), { id: 2025, step: 'ash-king/summon', done: false }));
    await onDisk({});
    assert.equal(posts.length, 2);
    await page.context().close();
  });

  // On a fast link the first change is answered before the second tap lands; on a slow
  // one it is still on the way. Either way the page takes one change of the two.
  for (const [network, conditions] of [
    ['unthrottled', null],
    ['400 ms latency, 400 kbit/s, CPU 4x slower', { latency: 400, kbits: 400, cpu: 4 }],
  ]) {
    test(`a double tap on Chasing sends one change (${network})`, async () => {
      const { page, cdp, posts } = await openPhone();
      if (conditions) await throttle(cdp, conditions);
      await page.locator('#i-102').tap();
      await page.locator('h1').getByText('Band of 1,000 Tides').waitFor();
      await settle(page); // only the button's own guard is left
      const chasing = await centreOf(page.locator('#s-chasing'));
      await tapAt(cdp, chasing);
      await sleep(150);
      await tapAt(cdp, chasing);

      await eventually(() => assert.notEqual(posts.length, 0));
      await page.waitForFunction(() => !document.querySelector('#s-chasing[aria-busy=true]'));
      // A second change would have left by now, even on the slow link.
      await tapsHandled(page, page.locator('h1'));
      assert.deepEqual(posts, [{ id: 102, state: 'chasing' }]);
      await onDisk({ 102: { state: 'chasing' } });
      assert.equal(await page.locator('#s-chasing').getAttribute('aria-pressed'), 'true');
      assert.equal((await post({ id: 102, state: '' })).status, 200);
      await page.context().close();
    });
  }

  test('the state button is busy while its change is on the way', async () => {
    const { page, cdp, posts } = await openPhone();
    await throttle(cdp, { latency: 1500 });
    await page.locator('#i-104').tap();
    await page.locator('h1').getByText('Sword of Mirth').waitFor();
    await settle(page);
    await page.locator('#s-obtained').tap();
    await eventually(async () => assert.equal(await page.locator('#s-obtained').getAttribute('aria-busy'), 'true'));
    // A tap on the other button of the same item waits too.
    await page.locator('#s-chasing').tap();
    await onDisk({ 104: { state: 'obtained' } });
    await eventually(async () => assert.equal(await page.locator('#s-obtained').getAttribute('aria-busy'), null));
    await tapsHandled(page, page.locator('h1'));
    assert.deepEqual(posts, [{ id: 104, state: 'obtained' }]);
    assert.equal((await post({ id: 104, state: '' })).status, 200);
    await page.context().close();
  });

  test('Undo sends the state before the tap back to the PC', async () => {
    const { page, posts } = await openPhone();
    const toast = page.locator('#toast');
    const cases = [
      // state before, button tapped, toast text, state sent by Undo
      ['', 'chasing', 'Added to your chase list.', ''],
      ['chasing', 'obtained', 'Marked as obtained.', 'chasing'],
      ['chasing', 'chasing', 'Cleared.', 'chasing'], // a second tap on the state clears it
      ['obtained', 'obtained', 'Cleared.', 'obtained'],
    ];
    await page.locator('#i-103').tap();
    await page.locator('h1').getByText('Star-Eater').waitFor();
    await settle(page);
    for (const [before, tapped, text, back] of cases) {
      const what = `${before || 'none'} then ${tapped}`;
      // The state before, set by another phone and shown here.
      assert.equal((await post({ id: 103, state: before })).status, 200);
      await page.waitForFunction((s) => ['chasing', 'obtained'].every((n) =>
        document.getElementById('s-' + n).getAttribute('aria-pressed') === String(n === s)), before);
      // A tap on the state tapped last would be dropped as a double tap's second one.
      await pastTapGuard(page);
      const sent = posts.length;
      await page.locator(`#s-${tapped}`).tap();
      await toast.getByRole('button', { name: 'Undo' }).waitFor();
      assert.equal(await toast.textContent(), text + 'Undo', what);
      const after = before === tapped ? {} : { 103: { state: tapped } };
      await onDisk(after);
      if (tapped === 'obtained' && before === 'chasing') {
        await screenshot(page, 'undo-toast-390x844');
        // A poll that answers does not take the offer away.
        await answerTaken(page, await page.waitForResponse((r) => r.request().method() === 'GET' && r.url().endsWith('/api/progress')));
        assert.equal(await toast.getByRole('button', { name: 'Undo' }).isVisible(), true, what);
      }
      await toast.getByRole('button', { name: 'Undo' }).tap();
      await eventually(() => assert.deepEqual(posts.slice(sent), [{ id: 103, state: tapped === before ? '' : tapped }, { id: 103, state: back }]));
      await onDisk(back ? { 103: { state: back } } : {});
      // The file is saved before the answer reaches the page: the next case starts only
      // once the page has taken that answer, or its "before" could be this case's state.
      await page.waitForFunction((s) => ['chasing', 'obtained'].every((n) => {
        const b = document.getElementById('s-' + n);
        return b.getAttribute('aria-pressed') === String(n === s) && !b.hasAttribute('aria-busy');
      }), back);
      // Undo took the offer away, before its time ran out.
      assert.equal(await toast.isHidden(), true, what);
    }
    await page.context().close();
  });

  test('the offer to undo goes after its time; an error replaces it', async () => {
    const { page } = await openPhone();
    const toast = page.locator('#toast');
    await page.locator('#i-101').tap();
    await page.locator('h1').getByText('Crown of Élan').waitFor();
    await settle(page);
    // How long the offer stays drawn, on the page's own clock.
    await page.evaluate(() => {
      const el = document.getElementById('toast');
      const offered = () => !el.hidden && !!el.querySelector('button');
      let since = null;
      new MutationObserver((_, observer) => {
        if (since === null && offered()) since = performance.now();
        else if (since !== null && !offered()) { window.offerLasted = performance.now() - since; observer.disconnect(); }
      }).observe(el, { attributes: true, childList: true, subtree: true });
    });
    await page.locator('#s-chasing').tap();
    const lasted = await (await page.waitForFunction(() => window.offerLasted ?? false)).jsonValue();
    assert.ok(lasted > 4000 && lasted < 8500, `the offer lasted ${lasted} ms`);

    // A change that the PC cannot save (a folder where its progress file goes): the
    // error's text takes the toast, and no Undo is left.
    await page.locator('#s-obtained').tap();
    await toast.getByRole('button', { name: 'Undo' }).waitFor();
    const file = path.join(q.dataDir, 'progress.json');
    rmSync(file, { force: true });
    mkdirSync(file);
    writeFileSync(path.join(file, 'keep'), '');
    try {
      await page.getByText('Summon the Ash King').tap();
      await toast.getByText('The PC could not save that. Check that its disk is not full.').waitFor();
      assert.equal(await toast.textContent(), 'The PC could not save that. Check that its disk is not full.');
    } finally {
      rmSync(file, { recursive: true });
    }
    assert.equal((await post({ id: 101, state: '' })).status, 200);
    await page.context().close();
  });
});
