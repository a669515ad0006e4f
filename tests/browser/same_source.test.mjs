// An item whose routes name one source twice: each copy has ids and an open state of its
// own, and both stand for the same steps.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launch, startWith, fixtureList, openPaired, recordPosts, touchPhone, progressOnDisk, eventually, pastTapGuard,
} from '../lib/browser.mjs';

// The Ash King a second time in the Crown's routes, after the other three.
const list = fixtureList((d) => {
  d.items[0].routes.push({ source: 'ash-king', status: 'unconfirmed', note: 'Also at the Deep Gate.' });
});

describe('a source named twice in one item', () => {
  let q, browser;
  before(async () => {
    q = await startWith({ list });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('unique ids, sections that open and close on their own, one step key', async () => {
    const page = await openPaired(browser, q, { context: touchPhone });
    const posts = recordPosts(page);
    await page.locator('#i-101').tap();
    await page.locator('h1').getByText('Crown of Élan').waitFor();
    await pastTapGuard(page); // past the guard against the tap that opened the item

    const sections = page.locator('details');
    assert.deepEqual(await page.locator('summary h2').allTextContents(), ['Ash King', 'Old Forge', 'Tide Rift', 'Ash King']);
    const duplicates = await page.evaluate(() => {
      const ids = [...document.querySelectorAll('[id]')].map((el) => el.id);
      return ids.filter((id, i) => ids.indexOf(id) !== i);
    });
    assert.deepEqual(duplicates, []);
    const boxIds = (n) => sections.nth(n).locator('input[type=checkbox]').evaluateAll((bs) => bs.map((b) => b.id));
    assert.deepEqual(await boxIds(0), ['c-ash-king/summon', 'c-ash-king/kill']);
    assert.deepEqual(await boxIds(3), ['c-ash-king/summon~2', 'c-ash-king/kill~2']);

    // The second copy opened, then the first closed: each keeps what the player did,
    // also through a redraw that another phone's change brings.
    const open = () => sections.evaluateAll((ds) => ds.map((d) => d.open));
    assert.deepEqual(await open(), [true, false, false, false]);
    await sections.nth(3).locator('summary').tap();
    assert.deepEqual(await open(), [true, false, false, true]);
    await sections.nth(0).locator('summary').tap();
    assert.deepEqual(await open(), [false, false, false, true]);
    const post = (body) => fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });
    assert.equal((await post({ id: 101, step: 'tide-rift/enter', done: true })).status, 200);
    await sections.nth(2).locator('summary .sub').getByText('1 of 2 done').waitFor();
    // The Tide Rift opens by the default rule for a section with a checked step.
    assert.deepEqual(await open(), [false, false, true, true]);

    // A step ticked in the second copy is the same step: one key sent, both copies ticked.
    await sections.nth(3).getByText('Summon the Ash King').tap();
    await eventually(() => assert.deepEqual(posts, [{ id: 101, step: 'ash-king/summon', done: true }]));
    await eventually(() => assert.deepEqual(progressOnDisk(q), { 101: { steps: { 'ash-king/summon': true, 'tide-rift/enter': true } } }));
    await eventually(async () => assert.deepEqual(
      [await page.locator('[id="c-ash-king/summon"]').isChecked(), await page.locator('[id="c-ash-king/summon~2"]').isChecked()], [true, true]));
    assert.deepEqual(await page.locator('summary .sub').allTextContents(), ['1 of 2 done', '0 of 3 done', '1 of 2 done', '1 of 2 done']);
    assert.deepEqual(await open(), [false, false, true, true]);
    await page.context().close();
  });
});
