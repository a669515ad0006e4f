// The item view: state buttons and step boxes checked on screen and on disk, the route
// sections' open state, the power box, the stale-steps notice, the date, and a change
// that the PC cannot save.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch, startWith, openPaired, progressOnDisk, undated, eventually, watchPolls } from '../lib/browser.mjs';

describe('the item view', () => {
  let q, browser, page, posts;
  before(async () => {
    q = await startWith();
    browser = await launch();
    page = await openPaired(browser, q);
    posts = [];
    page.on('request', (r) => { if (r.method() === 'POST') posts.push(JSON.parse(r.postData())); });
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  const openItem = async (id) => {
    await page.locator(`#t-all`).click();
    await page.locator(`#i-${id}`).click();
    await page.locator('h1').waitFor();
  };
  const pressed = async () => [await page.locator('#s-chasing').getAttribute('aria-pressed'),
    await page.locator('#s-obtained').getAttribute('aria-pressed')];
  const sent = async (n) => { await eventually(() => assert.equal(posts.length, n)); return posts.at(-1); };
  const onDisk = (check) => eventually(() => check(undated(progressOnDisk(q))));
  const post = (body) => fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });

  test('heading, type line and state buttons: one tap moves chasing to obtained, a second tap clears', async () => {
    await openItem(102);
    assert.equal(await page.locator('h1').textContent(), 'Band of 1,000 Tides (Salt Loop)');
    assert.equal(await page.locator('h1 + .sub').textContent(), 'Unique · Ring · Rogue, Druid');
    assert.deepEqual(await pressed(), ['false', 'false']);

    await page.locator('#s-chasing').click();
    assert.deepEqual(await sent(1), { id: 102, state: 'chasing' });
    await onDisk((p) => assert.deepEqual(p, { 102: { state: 'chasing' } }));
    await eventually(async () => assert.deepEqual(await pressed(), ['true', 'false']));
    assert.equal(await page.locator('#t-chasing').textContent(), 'Chasing (1)');

    await page.locator('#s-obtained').click();
    assert.deepEqual(await sent(2), { id: 102, state: 'obtained' });
    await onDisk((p) => assert.deepEqual(p, { 102: { state: 'obtained' } }));
    await page.waitForFunction(() => document.querySelector('#s-obtained').getAttribute('aria-pressed') === 'true');
    assert.deepEqual(await pressed(), ['false', 'true']);

    await page.locator('#s-obtained').click();
    assert.deepEqual(await sent(3), { id: 102, state: '' });
    await onDisk((p) => assert.deepEqual(p, {}));
    await page.waitForFunction(() => document.querySelector('#s-obtained').getAttribute('aria-pressed') === 'false');
    assert.deepEqual(await pressed(), ['false', 'false']);
    // The redraw gives the focus back to the button that had it.
    assert.equal(await page.evaluate(() => document.activeElement.id), 's-obtained');
  });

  test('a step ticked and unticked sends its key and lands on disk', async () => {
    await openItem(101);
    const box = page.locator('[id="c-ash-king/kill"]');
    const summary = page.locator('details').first().locator('summary .sub');
    assert.equal(await summary.textContent(), '0 of 2 done');
    const before = posts.length;
    await page.getByText('Defeat the Ash King').click(); // the label is the tap target
    assert.deepEqual(await sent(before + 1), { id: 101, step: 'ash-king/kill', done: true });
    await onDisk((p) => assert.deepEqual(p, { 101: { steps: { 'ash-king/kill': true } } }));
    await eventually(async () => assert.equal(await summary.textContent(), '1 of 2 done'));
    assert.equal(await box.isChecked(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'c-ash-king/kill');

    await box.click();
    assert.deepEqual(await sent(before + 2), { id: 101, step: 'ash-king/kill', done: false });
    await onDisk((p) => assert.deepEqual(p, {}));
    await eventually(async () => assert.equal(await summary.textContent(), '0 of 2 done'));
    assert.equal(await box.isChecked(), false);
  });

  test('route sections: first open, checked ones open, a closed one stays closed through another phone', async () => {
    await openItem(101);
    const open = () => page.locator('details').evaluateAll((ds) => ds.map((d) => d.open));
    assert.deepEqual(await open(), [true, false, false]);
    assert.deepEqual(await page.locator('summary h2').allTextContents(), ['Ash King', 'Old Forge', 'Tide Rift']);
    assert.deepEqual(await page.locator('summary .pill').allTextContents(), ['Confirmed', 'Unconfirmed', 'Confirmed']);

    // The player closes the first section; another phone checks a step in it and one in
    // the third. The closed one stays closed; the third opens by the default rule.
    await page.locator('summary').first().click();
    assert.deepEqual(await open(), [false, false, false]);
    assert.equal((await post({ id: 101, step: 'ash-king/summon', done: true })).status, 200);
    assert.equal((await post({ id: 101, step: 'tide-rift/enter', done: true })).status, 200);
    await page.locator('details').nth(2).locator('summary .sub').getByText('1 of 2 done').waitFor();
    assert.equal(await page.locator('details').first().locator('summary .sub').textContent(), '1 of 2 done');
    assert.deepEqual(await open(), [false, false, true]);

    // A section that opened by default stays open when its last step is unticked here.
    await page.locator('[id="c-tide-rift/enter"]').click();
    await onDisk((p) => assert.deepEqual(p, { 101: { steps: { 'ash-king/summon': true } } }));
    await page.locator('details').nth(2).locator('summary .sub').getByText('0 of 2 done').waitFor();
    assert.deepEqual(await open(), [false, false, true]);

    // The second section's body: its note, where, no "Needs" for an empty one, steps.
    await page.locator('summary').nth(1).click();
    assert.deepEqual(await page.locator('details').nth(1).locator('.route p').allTextContents(), ['Only at night.', 'Where: Smithy Row']);
    assert.deepEqual(await page.locator('details').first().locator('.route p').allTextContents(),
      ['Where: Cinder Keep', 'Needs: Ember Key', 'Tip: Bring fire resistance.']);
    // Only a reload forgets what was opened and closed.
    await page.reload();
    await page.locator('details').first().waitFor();
    assert.deepEqual(await open(), [true, false, false]);
    assert.equal((await post({ id: 101, step: 'ash-king/summon', done: false })).status, 200);
  });

  test('the power box and its note, and the stale-steps notice', async () => {
    const box = () => page.locator('main .box');
    const cases = [
      // id, power box text (null: no box), notice (null: none)
      [101, 'Gain # Fury on hit.# is a number that depends on the item you find.', null],
      [102, 'Your dodges leave a wave.', null],
      [103, null, 'These steps were last checked in Season 15 and may have changed.'],
    ];
    for (const [id, power, notice] of cases) {
      await openItem(id);
      assert.equal(await box().count() ? await box().textContent() : null, power, `power of ${id}`);
      const n = page.locator('main .notice');
      assert.equal(await n.count() ? await n.textContent() : null, notice, `notice of ${id}`);
    }
  });

  test('a change the PC cannot save springs back and shows its text', async () => {
    await openItem(104);
    // A folder where the progress file goes: the save's rename fails.
    const file = path.join(q.dataDir, 'progress.json');
    rmSync(file, { force: true });
    mkdirSync(file);
    writeFileSync(path.join(file, 'keep'), '');
    try {
      await page.locator('#s-chasing').click();
      await page.locator('#toast').getByText('The PC could not save that. Check that its disk is not full.').waitFor();
      assert.deepEqual(await pressed(), ['false', 'false']);
      await page.getByText('Temper the blade').click();
      await eventually(async () => assert.equal(await page.locator('[id="c-old-forge/temper"]').isChecked(), false));
      assert.equal(await page.locator('#t-chasing').textContent(), 'Chasing (0)');
    } finally {
      rmSync(file, { recursive: true });
    }
    // The next poll clears the toast.
    await watchPolls(page).drawnBy((r) => r?.ok(), () => document.getElementById('toast').hidden, null, { what: 'the toast cleared' });
  });
});

describe('the "Last verified" date', () => {
  let q, browser;
  before(async () => {
    q = await startWith();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('is the same calendar day from UTC-10 to UTC+14', async () => {
    for (const timezoneId of ['Pacific/Honolulu', 'Pacific/Kiritimati', 'UTC']) {
      const page = await openPaired(browser, q, { context: { timezoneId } });
      await page.locator('#i-101').click();
      assert.equal(await page.locator('main > .sub').last().textContent(), 'Last verified Dec 18, 2026, Season 16', timezoneId);
      // A text that is not a day is shown as it is.
      assert.deepEqual(await page.evaluate(() => [shownDate('2026-02-30', 'en-US'), shownDate('soon', 'en-US')]),
        ['2026-02-30', 'soon'], timezoneId);
      await page.context().close();
    }
  });
});
