// The toast after a tap: it names the item, belongs to the screen it came on, has its
// own colour for good news, can be closed, and covers neither what was just tapped nor
// the item's name, at any text size.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  programAndBrowser, openPaired, touchPhone, recordPosts, progressOnDisk, undated, eventually, screenshot, frames, pastTapGuard, throttle,
} from '../lib/browser.mjs';

describe('the toast after a tap', () => {
  const run = programAndBrowser();

  const post = (body) => fetch(`${run.q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': run.q.pin() }, body: JSON.stringify(body) });
  // Each case starts from no progress, whatever one before it left.
  beforeEach(async () => {
    for (const id of [101, 102, 104]) assert.equal((await post({ id, state: '' })).status, 200);
  });
  const onDisk = (want) => eventually(() => assert.deepEqual(undated(progressOnDisk(run.q)), want));
  // A phone of that size; `large` sets the browser's text to 200 %.
  async function openAt({ width = 390, height = 844, large = false } = {}) {
    const page = await openPaired(run.browser, run.q, { context: { ...touchPhone, viewport: { width, height } } });
    if (large) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
      await page.waitForFunction(() => getComputedStyle(document.body).fontSize === '32px');
    }
    return page;
  }
  const openItem = async (page, id, name) => {
    await page.locator(`#i-${id}`).tap();
    await page.locator('h1').getByText(name).waitFor();
    await pastTapGuard(page);
  };
  const toast = (page) => page.locator('#toast');
  const undoButton = (page) => toast(page).getByRole('button', { name: 'Undo' });
  // Places as drawn: the toast is placed in the frame after it is filled.
  const boxes = async (page, ...locators) => {
    await frames(page, 2);
    return Promise.all(locators.map(async (l) => l.boundingBox()));
  };
  const overlap = (a, b) => Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
    Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));
  // The progress file made a folder: the next save fails, as on a full disk.
  const failingSaves = async (during) => {
    const file = path.join(run.q.dataDir, 'progress.json');
    rmSync(file, { force: true });
    mkdirSync(file);
    writeFileSync(path.join(file, 'keep'), '');
    try { await during(); } finally { rmSync(file, { recursive: true }); }
  };

  test('names the item, is calm for good news and red for an error, and closes', async () => {
    const page = await openAt();
    const posts = recordPosts(page);
    await openItem(page, 101, 'Crown of Élan');
    await page.locator('#s-obtained').tap();
    await undoButton(page).waitFor();
    assert.equal(await toast(page).locator('.msg').textContent(), 'Crown of Élan: marked as obtained · Undo');
    const look = () => toast(page).evaluate((t) => [t.className, getComputedStyle(t).backgroundColor, getComputedStyle(t).borderTopColor]);
    const good = await look();
    assert.deepEqual(good, ['ok', 'rgb(31, 25, 25)', 'rgb(111, 211, 155)']);
    await screenshot(page, 'undo-toast-item-390x844');

    // Closed by its button: gone, and nothing sent.
    await toast(page).getByRole('button', { name: 'Close' }).tap();
    await toast(page).waitFor({ state: 'hidden' });
    await onDisk({ 101: { state: 'obtained' } });
    assert.deepEqual(posts, [{ id: 101, state: 'obtained' }]);

    await pastTapGuard(page);
    await failingSaves(async () => {
      await page.locator('#s-chasing').tap();
      await toast(page).getByText('The PC could not save that. Check that its disk is not full.').waitFor();
    });
    const bad = await look();
    assert.deepEqual(bad.slice(0, 2), ['error', 'rgb(90, 31, 31)']);
    assert.notEqual(bad[1], good[1]);
    // An error can be closed too.
    await toast(page).getByRole('button', { name: 'Close' }).tap();
    await toast(page).waitFor({ state: 'hidden' });
    await page.context().close();
  });

  test('goes when the view changes, and is never offered for an item that has left the screen', async () => {
    const page = await openAt();
    const posts = recordPosts(page);
    const cases = [
      // how the view changes, what it brings up
      ['Back', () => page.getByRole('button', { name: '‹ Back' }).tap(), 'All items'],
      ['a tab', () => page.locator('#t-obtained').tap(), 'Obtained'],
      ['the browser\'s back', () => page.goBack(), 'All items'],
    ];
    for (const [how, change, heading] of cases) {
      await page.locator('#t-all').tap();
      await openItem(page, 102, 'Band of 1,000 Tides');
      const tapped = (await page.locator('#s-chasing').getAttribute('aria-pressed')) === 'true' ? '' : 'chasing';
      await page.locator('#s-chasing').tap();
      await undoButton(page).waitFor();
      await change();
      await page.locator('h1').getByText(heading, { exact: true }).waitFor();
      assert.equal(await toast(page).isHidden(), true, how);
      await onDisk(tapped ? { 102: { state: 'chasing' } } : {});
    }

    // An answer that comes after the player went on to another item offers nothing there.
    await page.locator('#t-all').tap();
    await openItem(page, 102, 'Band of 1,000 Tides');
    const cdp = await page.context().newCDPSession(page);
    await throttle(cdp, { latency: 1500 });
    const answered = page.waitForResponse((r) => r.request().method() === 'POST');
    const sent = posts.length;
    await page.locator('#s-obtained').tap();
    await page.getByRole('button', { name: '‹ Back' }).tap();
    await page.locator('#count').waitFor();
    await page.locator('#i-104').tap();
    await page.locator('h1').getByText('Sword of Mirth').waitFor();
    await (await answered).finished();
    await frames(page, 2);
    assert.deepEqual(posts.slice(sent), [{ id: 102, state: 'obtained' }]);
    assert.equal(await toast(page).isHidden(), true);
    await page.context().close();
  });

  // At 320 px and 200 % text the item's name, the buttons and the bar fill most of the
  // screen: the toast finds the room left, and keeps to it as the page scrolls.
  for (const screen of [{ width: 390, height: 844 }, { width: 390, height: 844, large: true }, { width: 320, height: 568, large: true }]) {
    const name = `${screen.width}x${screen.height}${screen.large ? ', 200 % text' : ''}`;
    test(`covers neither the button tapped nor the item's name, ${name}`, async () => {
      const page = await openAt(screen);
      await openItem(page, 101, 'Crown of Élan');
      const button = page.locator('#s-chasing');
      const heading = page.locator('h1');
      const clear = async (what) => {
        const [t, b, h] = await boxes(page, toast(page), button, heading);
        assert.deepEqual([overlap(t, b), overlap(t, h)], [0, 0], `${what}: toast ${JSON.stringify(t)}, button ${JSON.stringify(b)}, name ${JSON.stringify(h)}`);
        assert.ok(t.y >= 0 && t.y + t.height <= screen.height, `${what}: toast at ${t.y}..${t.y + t.height}`);
      };
      await button.tap();
      await undoButton(page).waitFor();
      await clear('after the tap');
      if (screen.large) await screenshot(page, `undo-toast-item-${screen.width}x${screen.height}-large-text`);
      // Scrolled so that the name is half off the screen, and the button follows it up.
      const nameAt = (await heading.boundingBox()).y + (await heading.boundingBox()).height / 2;
      await page.evaluate((y) => scrollBy(0, y), nameAt);
      await clear('scrolled');
      await undoButton(page).tap();
      await onDisk({});
      await page.context().close();
    });
  }

  test('an error after a step\'s tap keeps clear of that step', async () => {
    const page = await openAt();
    await openItem(page, 101, 'Crown of Élan');
    await page.locator('details').evaluateAll((ds) => ds.forEach((d) => { d.open = true; }));
    // The step's row just above the bar, where the toast would be.
    const row = page.locator('label', { hasText: 'Defeat the Tide Warden' });
    const barTop = (await page.locator('#bar').boundingBox()).y;
    await row.evaluate((el, y) => scrollBy(0, el.getBoundingClientRect().bottom - y), barTop - 8);
    await failingSaves(async () => {
      await row.tap();
      await toast(page).getByText('The PC could not save that. Check that its disk is not full.').waitFor();
    });
    const [t, r] = await boxes(page, toast(page), row);
    assert.equal(overlap(t, r), 0, `toast ${JSON.stringify(t)}, step ${JSON.stringify(r)}`);
    await screenshot(page, 'error-toast-step-390x844');
    await page.context().close();
  });
});
