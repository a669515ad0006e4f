// Taps on a touch screen: a quick second tap after the tap that opened an item, and a
// quick tap elsewhere, a double tap on a state button on a fast and a slow network, the
// button's look while its change is on the way, and Undo.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launch, startWith, fixtureList, openPaired, recordPosts, touchPhone, progressOnDisk, undated, eventually, screenshot, tapAt, centreOf,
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
  const onDisk = (want) => eventually(() => assert.deepEqual(undated(progressOnDisk(q)), want));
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

  // The guard holds only near the tap that changed the view: a second tap within a
  // finger's width is a double tap's, one further off is the player's next tap.
  test('soon after a view changes, a tap far from the one that changed it counts; one near it does not', async () => {
    const { page, cdp, posts } = await openPhone();
    // Each click as it reaches the page: how long after the view last changed, on its clock.
    await page.evaluate(() => {
      window.clicksSeen = [];
      addEventListener('click', () => window.clicksSeen.push(performance.now() - state.viewChangedAt), true);
    });
    const guard = await page.evaluate(() => TAP_GUARD_MS);
    // Two taps `pause` ms apart; the second must land inside the guard's time, or it tests nothing.
    const twoTaps = async (first, second, pause) => {
      const seen = await page.evaluate(() => window.clicksSeen.length);
      const at = Date.now();
      await tapAt(cdp, first);
      await sleep(pause - (Date.now() - at));
      await tapAt(cdp, second);
      const after = await (await page.waitForFunction((n) => window.clicksSeen.length >= n + 2 && window.clicksSeen[n + 1], seen)).jsonValue();
      assert.ok(after < guard, `the second tap came ${after} ms after the view changed`);
    };
    const back = page.getByRole('button', { name: '‹ Back' });
    const heading = () => page.locator('h1').textContent();

    // Where the item view's controls are, measured once on the item used below.
    await page.locator('#i-2010').tap();
    await page.locator('h1').getByText('Filler 10').waitFor();
    const [backAt, chasingAt] = [await centreOf(back), await centreOf(page.locator('#s-chasing'))];
    const barChasing = await centreOf(page.locator('#t-chasing'));
    await settle(page);

    // Back, then the bar's Chasing tab 200 ms later: the chase list.
    await twoTaps(backAt, barChasing, 200);
    await page.locator('h1').getByText('Chase list').waitFor();
    await page.locator('#t-all').tap();
    await page.locator('#count').waitFor();

    // A row opened, then Chasing on its item 250 ms later: sent and pressed.
    const row = page.locator('#i-2010');
    await settle(page);
    await row.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    const rowAt = await centreOf(row);
    assert.ok(Math.hypot(rowAt.x - chasingAt.x, rowAt.y - chasingAt.y) > 80, 'the row lies far from Chasing');
    await twoTaps(rowAt, chasingAt, 250);
    await eventually(() => assert.deepEqual(posts, [{ id: 2010, state: 'chasing' }]));
    await page.waitForFunction(() => document.getElementById('s-chasing').getAttribute('aria-pressed') === 'true');
    assert.equal((await post({ id: 2010, state: '' })).status, 200);
    await page.waitForFunction(() => document.getElementById('s-chasing').getAttribute('aria-pressed') === 'false');

    // A double tap on a row whose place is that of Back, or of Chasing, in the item it
    // opens: the item opens once, and what lies under the second tap stays untouched.
    for (const [what, point] of [['Back', backAt], ['Chasing', chasingAt]]) {
      await settle(page);
      await back.tap();
      await page.locator('#count').waitFor();
      await settle(page);
      await row.evaluate((el, y) => scrollBy(0, el.getBoundingClientRect().top + el.offsetHeight / 2 - y), point.y);
      const box = await row.boundingBox();
      assert.ok(box.y < point.y && point.y < box.y + box.height, `${what}: row at ${box.y}..${box.y + box.height}, point at ${point.y}`);
      const sent = posts.length;
      await twoTaps(point, point, 180);
      await tapsHandled(page, page.locator('h1'));
      assert.equal(await heading(), 'Filler 10', what);
      assert.equal(await page.evaluate(() => history.state?.item), 2010, what);
      assert.deepEqual(posts.slice(sent), [], what);
      assert.equal(await page.locator('#s-chasing').getAttribute('aria-pressed'), 'false', what);
    }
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

  test('the state button shows the tap at once and spins until the answer; the other waits, dimmed', async () => {
    const { page, cdp, posts } = await openPhone();
    await throttle(cdp, { latency: 1500 });
    await page.locator('#i-104').tap();
    await page.locator('h1').getByText('Sword of Mirth').waitFor();
    await settle(page);
    // What a player sees of the two buttons: the background, the spinner drawn after the
    // label, and how faint each is; read at once with whether the change is on the way.
    const looks = () => page.evaluate(() => ({
      busy: document.getElementById('s-obtained').getAttribute('aria-busy') === 'true',
      buttons: ['s-obtained', 's-chasing'].map((id) => {
        const b = document.getElementById(id);
        const after = getComputedStyle(b, '::after');
        return [id, getComputedStyle(b).backgroundColor, after.content !== 'none' ? after.animationName : 'no spinner',
          getComputedStyle(b).opacity];
      }),
    }));
    const [pri, card2] = ['rgb(240, 138, 75)', 'rgb(42, 34, 34)'];
    await page.locator('#s-obtained').tap();
    const during = await eventually(async () => {
      const seen = await looks();
      assert.ok(seen.busy, 'the change is on the way');
      return seen.buttons;
    });
    assert.deepEqual(during, [['s-obtained', pri, 'spin', '1'], ['s-chasing', card2, 'no spinner', '0.55']]);
    await screenshot(page, 'pending-button-390x844');
    // A tap on the other button of the same item waits too.
    await page.locator('#s-chasing').tap();
    await onDisk({ 104: { state: 'obtained' } });
    await eventually(async () => assert.equal(await page.locator('#s-obtained').getAttribute('aria-busy'), null));
    assert.deepEqual((await looks()).buttons, [['s-obtained', pri, 'no spinner', '1'], ['s-chasing', card2, 'no spinner', '1']]);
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
      ['', 'chasing', 'Star-Eater: added to your chase list · Undo', ''],
      ['chasing', 'obtained', 'Star-Eater: marked as obtained · Undo', 'chasing'],
      ['chasing', 'chasing', 'Star-Eater: cleared · Undo', 'chasing'], // a second tap on the state clears it
      ['obtained', 'obtained', 'Star-Eater: cleared · Undo', 'obtained'],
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
      assert.equal(await toast.locator('.msg').textContent(), text, what);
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
      assert.equal(await toast.locator('.msg').textContent(), 'The PC could not save that. Check that its disk is not full.');
    } finally {
      rmSync(file, { recursive: true });
    }
    assert.equal((await post({ id: 101, state: '' })).status, 200);
    await page.context().close();
  });
});
