// Chasing and Obtained on every row: a change from the list with the item view's named
// Undo, the row that stays on its list while its Undo is offered, a double tap that makes
// one change, the pending look while the PC is slow, and the controls off while it is away.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  programAndBrowser, fixtureList, openPaired, phoneAt, touchPhone, recordPosts, progressOnDisk, undated, eventually, screenshot,
  frames, pastTapGuard, tapsHandled, tapAt, centreOf, throttle, watchPolls,
} from '../lib/browser.mjs';
import { sleep } from '../lib/quillmere.mjs';

// Rows after the fixture's, so that any of its rows can be scrolled to just above the bar.
const list = fixtureList((d) => {
  for (let i = 1; i <= 12; i++) {
    d.items.push({
      id: 3000 + i, name: `Filler ${i}`, type: 'unique', slot: 'Boots', classes: ['Rogue'],
      routes: [{ source: 'ash-king', status: 'confirmed' }], lastVerified: '2026-12-01', verifiedSeason: 16,
    });
  }
});

describe('chasing and obtaining from a row', () => {
  const run = programAndBrowser({ list });

  const post = (body) => fetch(`${run.q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': run.q.pin() }, body: JSON.stringify(body) });
  const setStates = async (states) => {
    for (const [id, s] of Object.entries(states)) assert.equal((await post({ id: Number(id), state: s })).status, 200);
  };
  // Each case starts from no progress, whatever one before it left.
  beforeEach(() => setStates({ 101: '', 102: '', 103: '', 104: '' }));
  const onDisk = (want) => eventually(() => assert.deepEqual(undated(progressOnDisk(run.q)), want));
  async function openPhone() {
    const page = await openPaired(run.browser, run.q, { context: touchPhone });
    return { page, posts: recordPosts(page) };
  }
  const openTab = async (page, tab, heading) => {
    await page.locator(`#t-${tab}`).tap();
    await page.locator('h1').getByText(heading, { exact: true }).waitFor();
    await pastTapGuard(page);
  };
  // A row's control, found as a screen reader names it.
  const control = (page, s, name) => page.getByRole('button', { name: `${s}: ${name}`, exact: true });
  const pressed = (page, id) => page.evaluate((i) => ['chasing', 'obtained'].filter((s) =>
    document.getElementById(`m-${s}-${i}`)?.getAttribute('aria-pressed') === 'true'), id);
  const rowIds = (page) => page.locator('#rows > li > .item').evaluateAll((els) => els.map((el) => el.id));
  const toast = (page) => page.locator('#toast');
  const undoButton = (page) => toast(page).getByRole('button', { name: 'Undo' });
  const overlap = (a, b) => Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
    Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

  test('a tap on a row changes the state; its toast names the item, keeps clear of the tap, and its Undo puts the file back', async () => {
    const { page, posts } = await openPhone();
    const cases = [
      // state before, control tapped, toast text, state on disk after the tap
      ['', 'Chasing', 'Crown of Élan: added to your chase list · Undo', 'chasing'],
      ['', 'Obtained', 'Crown of Élan: marked as obtained · Undo', 'obtained'],
      ['chasing', 'Obtained', 'Crown of Élan: marked as obtained · Undo', 'obtained'],
      ['obtained', 'Obtained', 'Crown of Élan: cleared · Undo', ''], // the pressed one clears
    ];
    for (const [before, tapped, text, after] of cases) {
      const what = `${before || 'none'} then ${tapped}`;
      await setStates({ 101: before });
      await page.waitForFunction((s) => ['chasing', 'obtained'].every((n) =>
        document.getElementById(`m-${n}-101`).getAttribute('aria-pressed') === String(n === s)), before);
      await pastTapGuard(page);
      const sent = posts.length;
      const button = control(page, tapped, 'Crown of Élan');
      await button.tap();
      await undoButton(page).waitFor();
      assert.equal(await toast(page).locator('.msg').textContent(), text, what);
      assert.deepEqual(await pressed(page, 101), after ? [after] : [], what);
      await onDisk(after ? { 101: { state: after } } : {});
      await frames(page, 2);
      assert.equal(overlap(await toast(page).boundingBox(), await button.boundingBox()), 0, what);
      assert.equal(await page.locator('h1').textContent(), 'All items', what); // the item did not open
      await undoButton(page).tap();
      await onDisk(before ? { 101: { state: before } } : {});
      await page.waitForFunction((s) => document.getElementById('m-chasing-101').getAttribute('aria-pressed') === String(s === 'chasing') &&
        document.getElementById('m-obtained-101').getAttribute('aria-pressed') === String(s === 'obtained'), before);
      assert.deepEqual(posts.slice(sent), [{ id: 101, state: after }, { id: 101, state: before }], what);
    }
    await page.context().close();
  });

  test('a row stays on its list, as changed, while its Undo is offered, and leaves with it', async () => {
    const { page } = await openPhone();
    const cases = [
      // list, its heading, state before, control tapped, pill the row shows meanwhile
      ['chasing', 'Chase list', 'chasing', 'Obtained', 'Obtained'],
      ['chasing', 'Chase list', 'chasing', 'Chasing', null],
      ['obtained', 'Obtained', 'obtained', 'Obtained', null],
      ['obtained', 'Obtained', 'obtained', 'Chasing', 'Chasing'],
    ];
    const polls = watchPolls(page);
    for (const [i, [tab, heading, before, tapped, pill]] of cases.entries()) {
      const what = `${tapped} on ${heading}`;
      await setStates({ 101: before, 104: before });
      await openTab(page, tab, heading);
      await eventually(async () => assert.deepEqual(await rowIds(page), ['i-101', 'i-104'], what));
      await control(page, tapped, 'Crown of Élan').tap();
      await undoButton(page).waitFor();
      // Still there after a poll that drew the list from the changed view.
      await polls.ended(1);
      await frames(page, 2);
      assert.equal(await undoButton(page).isVisible(), true, what);
      assert.deepEqual(await rowIds(page), ['i-101', 'i-104'], what);
      assert.deepEqual(await page.locator('#i-101 .pill').allTextContents(), pill ? [pill] : [], what);
      if (i === 0) await screenshot(page, 'row-kept-while-undo-390x844');
      // The first waits its time out; the others close the toast.
      if (i === 0) await toast(page).waitFor({ state: 'hidden', timeout: 20000 });
      else await toast(page).getByRole('button', { name: 'Close' }).tap();
      await eventually(async () => assert.deepEqual(await rowIds(page), ['i-104'], what));
    }
    await page.context().close();
  });

  test('the offer is for the list shown: a tab taps it away, and Undo refuses a row searched off the screen', async () => {
    const { page, posts } = await openPhone();
    await control(page, 'Obtained', 'Crown of Élan').tap();
    await undoButton(page).waitFor();
    await openTab(page, 'obtained', 'Obtained');
    assert.equal(await toast(page).isHidden(), true);
    await openTab(page, 'all', 'All items');

    await control(page, 'Chasing', 'Sword of Mirth').tap();
    await undoButton(page).waitFor();
    await page.locator('#q').fill('Crown');
    await page.locator('#i-104').waitFor({ state: 'detached' });
    const sent = posts.length;
    await undoButton(page).tap();
    await toast(page).waitFor({ state: 'hidden' });
    await tapsHandled(page, page.locator('h1'));
    assert.deepEqual(posts.slice(sent), []);
    await onDisk({ 101: { state: 'obtained' }, 104: { state: 'chasing' } });
    await page.context().close();
  });

  // Fast, the first change is answered before the second tap; slow, it is still on the way.
  for (const [network, conditions] of [
    ['unthrottled', null],
    ['400 ms latency, 400 kbit/s, CPU 4x slower', { latency: 400, kbits: 400, cpu: 4 }],
  ]) {
    test(`a double tap on a chase row's Obtained makes one change (${network})`, async () => {
      await setStates({ 102: 'chasing' });
      const { page, posts } = await openPhone();
      const cdp = await page.context().newCDPSession(page);
      await openTab(page, 'chasing', 'Chase list');
      await page.locator('#m-obtained-102').waitFor();
      if (conditions) await throttle(cdp, conditions);
      const at = await centreOf(page.locator('#m-obtained-102'));
      await tapAt(cdp, at);
      // The pause itself is under test: a finger's double tap brings its second tap 150 to
      // 300 ms after the first, inside the page's 350 ms guard.
      await sleep(150);
      await tapAt(cdp, at);
      await eventually(() => assert.notEqual(posts.length, 0));
      await page.waitForFunction(() => !document.querySelector('#m-obtained-102[aria-busy=true]'));
      await tapsHandled(page, page.locator('h1'));
      assert.deepEqual(posts, [{ id: 102, state: 'obtained' }]);
      await onDisk({ 102: { state: 'obtained' } });
      assert.deepEqual(await pressed(page, 102), ['obtained']);
      await page.context().close();
    });
  }

  test('while the PC is slow the control turns at once and spins, and the row takes no second change', async () => {
    const { page, posts } = await openPhone();
    const cdp = await page.context().newCDPSession(page);
    await throttle(cdp, { latency: 1500 });
    const looks = () => page.evaluate(() => ['m-obtained-104', 'm-chasing-104'].map((id) => {
      const b = document.getElementById(id);
      const after = getComputedStyle(b, '::after');
      return [id, b.getAttribute('aria-busy'), getComputedStyle(b).backgroundColor,
        after.content !== 'none' ? after.animationName : 'no spinner', getComputedStyle(b).opacity];
    }));
    const [pri, card2] = ['rgb(240, 138, 75)', 'rgb(42, 34, 34)'];
    await page.locator('#m-obtained-104').tap();
    const during = await eventually(async () => {
      const seen = await looks();
      assert.equal(seen[0][1], 'true', 'the change is on the way');
      return seen;
    });
    assert.deepEqual(during, [['m-obtained-104', 'true', pri, 'spin', '1'], ['m-chasing-104', 'true', card2, 'no spinner', '0.55']]);
    await screenshot(page, 'row-pending-390x844');
    await page.locator('#m-chasing-104').tap();
    await undoButton(page).waitFor();
    assert.deepEqual(await looks(), [['m-obtained-104', null, pri, 'no spinner', '1'], ['m-chasing-104', null, card2, 'no spinner', '1']]);
    await tapsHandled(page, page.locator('h1'));
    assert.deepEqual(posts, [{ id: 104, state: 'obtained' }]);
    await onDisk({ 104: { state: 'obtained' } });
    await page.context().close();
  });

  // The PC stopped while the tap was on its way: the page gives up, the PC makes the
  // change when it wakes, and the row still on the screen is offered its Undo.
  test('a row tap that the PC made after the page gave up is named, with its Undo', async () => {
    const { page, posts } = await openPhone();
    const gaveUp = page.waitForEvent('requestfailed', (r) => r.method() === 'POST');
    process.kill(run.q.child.pid, 'SIGSTOP');
    try {
      await page.locator('#m-obtained-103').tap();
      await gaveUp;
      await page.locator('#toast #offline').waitFor();
    } finally {
      process.kill(run.q.child.pid, 'SIGCONT');
    }
    const text = 'Your tap on Star-Eater reached the PC after all';
    await page.locator('#toast.ok').getByText(text).waitFor();
    assert.equal(await toast(page).locator('.msg').textContent(), text + ' · Undo');
    await frames(page, 2);
    assert.equal(overlap(await toast(page).boundingBox(), await page.locator('#m-obtained-103').boundingBox()), 0);
    await onDisk({ 103: { state: 'obtained' } });
    await undoButton(page).tap();
    await onDisk({});
    assert.deepEqual(posts, [{ id: 103, state: 'obtained' }, { id: 103, state: '' }]);
    await page.context().close();
  });

  test('while the PC cannot be reached the row controls are off, and point to why', async () => {
    const { page } = await openPhone();
    await page.route('**/api/progress', (route) => route.abort());
    await page.locator('#toast #offline').waitFor({ timeout: 20000 });
    await eventually(async () => assert.deepEqual(await page.locator('.marks button').evaluateAll((bs) =>
      [...new Set(bs.map((b) => `${b.disabled} ${b.getAttribute('aria-describedby')}`))]), ['true offline']));
    await page.unroute('**/api/progress');
    await eventually(async () => assert.equal(await page.locator('#m-chasing-101').isDisabled(), false));
    await page.context().close();
  });

  // At 200 % text on a 320 px phone the controls still fit beside each other, a finger
  // tall, and the toast finds room clear of the control tapped, even where it would go
  // first: just above the bar.
  for (const [screen, large] of [[{ width: 390, height: 844 }, false], [{ width: 320, height: 568 }, true]]) {
    const name = `${screen.width}x${screen.height}${large ? '-large-text' : ''}`;
    test(`row controls whole and a finger tall, toast clear of them, ${name}`, async () => {
      const page = await phoneAt(run.browser, run.q, screen, large);
      const fits = await page.locator('.marks button').evaluateAll((bs) => bs.flatMap((b) => {
        const r = b.getBoundingClientRect();
        const cut = b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight;
        return r.height < 44 || r.left < 0 || r.right > innerWidth || cut ? [`${b.id}: ${JSON.stringify(r)} cut ${cut}`] : [];
      }));
      assert.deepEqual(fits, []);
      // The row's button and its controls do not overlap.
      const [row, marks] = await Promise.all([page.locator('#i-102').boundingBox(), page.locator('#i-102 + .marks').boundingBox()]);
      assert.equal(overlap(row, marks), 0);
      await page.locator('#i-102').scrollIntoViewIfNeeded();
      await screenshot(page, `row-controls-${name}`);
      const button = page.locator('#m-chasing-3006');
      const aboveBar = () => button.evaluate((b) => document.getElementById('bar').getBoundingClientRect().top - b.getBoundingClientRect().bottom);
      // Again until it holds: rows coming onto the screen take their real height as drawn.
      await eventually(async () => {
        await button.evaluate((b) => scrollBy(0, b.getBoundingClientRect().bottom - document.getElementById('bar').getBoundingClientRect().top + 4));
        await frames(page, 2);
        assert.ok(Math.abs(await aboveBar() - 4) < 1, `the control ends ${await aboveBar()} px above the bar`);
      });
      await button.tap();
      await undoButton(page).waitFor();
      await frames(page, 2);
      const t = await toast(page).boundingBox();
      assert.equal(overlap(t, await button.boundingBox()), 0);
      assert.ok(t.y >= 0 && t.y + t.height <= screen.height, `toast at ${t.y}..${t.y + t.height}`);
      await screenshot(page, `row-undo-${name}`);
      await undoButton(page).tap();
      await onDisk({});
      await page.context().close();
    });
  }
});
