// Characters on the phone: the picker over the lists, each phone's own choice, two
// phones on two characters kept apart, and the Characters screen that adds, renames and
// removes them in the PC's words.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import {
  programAndBrowser, openPaired, phoneAt, progressOnDisk, undated, watchPolls, bringsRev, eventually, screenshot, recordApi,
} from '../lib/browser.mjs';

const api = (q, method, p, body) => fetch(`${q.base}${p}`,
  { method, headers: { 'X-Pin': q.pin() }, body: body === undefined ? undefined : JSON.stringify(body) });
const addOnPC = async (q, name) => {
  const r = await api(q, 'POST', '/api/characters', { name });
  assert.equal(r.status, 200, await r.clone().text());
  return (await r.json()).character.id;
};
const namesOnPC = async (q) => (await (await api(q, 'GET', '/api/characters')).json()).characters.map((c) => c.name);
// A test run alone makes the second character the others made before it.
const withRogue = async (q) => { if (!(await namesOnPC(q)).includes('Rogue')) await addOnPC(q, 'Rogue'); };
const secondOnDisk = (q, id = '2') => {
  const file = path.join(q.dataDir, 'characters', id, 'progress.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
};
const poll2 = '/api/characters/2/progress';
const choose = (page, id) => page.locator('#character').selectOption(id);
// The picker's shown names, in order, and the one chosen.
const picker = (page) => page.evaluate(() => {
  const sel = document.getElementById('character');
  return sel && { names: [...sel.options].map((o) => o.textContent), chosen: sel.value };
});

describe('characters on the phone', () => {
  const run = programAndBrowser();

  test('the picker shows once a second character exists, and each phone keeps its own choice over a reload', async () => {
    const page = await openPaired(run.browser, run.q);
    // One character: no picker, only the way to the Characters screen near the heading.
    await page.locator('.chars-open').waitFor();
    assert.equal(await page.locator('#character').count(), 0);

    await addOnPC(run.q, 'Rogue');
    await page.reload();
    await page.locator('#character').waitFor();
    // The first one has no name yet.
    assert.deepEqual(await picker(page), { names: ['Character 1', 'Rogue'], chosen: '1' });
    const asked = recordApi(page);
    await choose(page, '2');
    await page.waitForFunction(() => document.getElementById('t-chasing')?.textContent === 'Chasing (0)' &&
      document.getElementById('character')?.value === '2');
    await eventually(() => assert.ok(asked.includes(`GET ${poll2}`), asked.join(', ')));

    // The other phone never chose, so it shows the first one.
    const other = await openPaired(run.browser, run.q);
    await other.locator('#character').waitFor();
    assert.equal((await picker(other)).chosen, '1');

    const again = recordApi(page);
    await page.reload();
    await page.locator('#count').waitFor();
    await page.locator('#character').waitFor();
    assert.equal((await picker(page)).chosen, '2');
    // Even the load's first request is the chosen character's.
    assert.equal(again.find((r) => r.includes('progress')), `GET ${poll2}`);
    assert.ok(!again.includes('GET /api/progress'), again.join(', '));
    await screenshot(page, 'characters-picker-390');
    await page.context().close();
    await other.context().close();

    {
      const w = 320;
      const small = await phoneAt(run.browser, run.q, { width: w, height: 640 }, true);
      await small.locator('#character').waitFor();
      // Large text on a small phone: the picker and its button stay inside the screen, and
      // the picker shows about ten letters of the name or the whole width.
      const box = await small.evaluate(() => [...document.querySelectorAll('.chars-pick > *')]
        .map((el) => el.getBoundingClientRect()).map((r) => [Math.round(r.left), Math.round(r.right)]));
      for (const [left, right] of box) assert.ok(left >= 0 && right <= w, JSON.stringify(box));
      const room = await small.evaluate(() => {
        const sel = document.getElementById('character');
        return { width: sel.getBoundingClientRect().width, letters: 10 * parseFloat(getComputedStyle(sel).fontSize),
          row: sel.parentElement.getBoundingClientRect().width };
      });
      assert.ok(room.width >= Math.min(room.letters, room.row) - 1, JSON.stringify(room));
      await screenshot(small, 'characters-picker-320-200pct');
      // A row still shows on the first screen; the Characters screen is reached from below the list.
      const first = await small.locator('#rows .item').first().boundingBox();
      const bar = await small.locator('#bar').boundingBox();
      assert.ok(first.y + 30 < bar.y, `the first row at ${first.y}, the bar at ${bar.y}`);
      await small.locator('.chars-below button').click();
      await small.locator('#chars').waitFor();
      await small.context().close();
    }
  });

  test('two phones on two characters never see each other\'s changes; two on one stay in step', async () => {
    await withRogue(run.q);
    const one = await openPaired(run.browser, run.q);
    const two = await openPaired(run.browser, run.q);
    const twoToo = await openPaired(run.browser, run.q);
    for (const p of [one, two, twoToo]) await p.locator('#character').waitFor();
    await choose(one, '1');
    await choose(two, '2');
    await choose(twoToo, '2');
    for (const p of [two, twoToo]) await p.waitForFunction(() => !state.switching && state.character === '2');
    const polls = { one: watchPolls(one), two: watchPolls(two, { path: poll2 }), twoToo: watchPolls(twoToo, { path: poll2 }) };

    // A state on the first, from its row.
    const [chased] = await Promise.all([
      one.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/progress'),
      one.locator('#m-chasing-103').click(),
    ]);
    assert.equal(chased.status(), 200);
    // A state and a step on the second.
    await two.locator('#i-101').click();
    const [got] = await Promise.all([
      two.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === poll2),
      two.locator('#s-obtained').click(),
    ]);
    const gotRev = (await got.json()).rev;
    await two.getByText('Summon the Ash King').click();
    await eventually(() => assert.equal(secondOnDisk(run.q)['101']?.steps?.['ash-king/summon'], true));

    // The other phone on the second character shows them at its next poll.
    await polls.twoToo.drawnBy(bringsRev(gotRev), () => document.getElementById('t-obtained').textContent === 'Obtained (1)', null,
      { what: 'Obtained (1) on the other phone of the second character' });
    // Two polls ended after the changes, so at least one was sent after them: neither
    // character's phone shows the other's.
    await Promise.all([polls.one.ended(2), polls.two.ended(2)]);
    assert.equal(await one.locator('#t-obtained').textContent(), 'Obtained (0)');
    assert.equal(await one.locator('#t-chasing').textContent(), 'Chasing (1)');
    assert.equal(await two.locator('#t-chasing').textContent(), 'Chasing (0)');
    assert.equal(await twoToo.locator('#i-103 .pill').count(), 0);

    // Each character's file holds its own.
    assert.deepEqual(progressOnDisk(run.q), { 103: { state: 'chasing' } });
    assert.deepEqual(undated(secondOnDisk(run.q)), { 101: { state: 'obtained', steps: { 'ash-king/summon': true } } });
    for (const p of [one, two, twoToo]) await p.context().close();
  });

  test('switching leaves the other character\'s offer to undo and note draft behind', async () => {
    await withRogue(run.q);
    assert.equal((await api(run.q, 'POST', poll2, { id: 101, state: 'obtained' })).status, 200);
    const page = await openPaired(run.browser, run.q);
    await page.locator('#character').waitFor();
    await choose(page, '1');
    await page.waitForFunction(() => !state.switching && state.character === '1');
    // An offer to undo on the first character's list.
    await page.locator('#m-obtained-104').click();
    await page.locator('#toast [data-action=undo]').waitFor();
    await choose(page, '2');
    await page.waitForFunction(() => !state.switching && document.getElementById('t-obtained')?.textContent === 'Obtained (1)');
    assert.equal(await page.locator('#toast').isHidden(), true);
    assert.equal(await page.locator('#i-104 .pill').count(), 0);

    // A note typed on the second character and not saved (too long to send) stays its own.
    const draft = 'second only '.repeat(42);
    await page.locator('#i-102').click();
    await page.locator('#note').fill(draft);
    await page.evaluate(() => history.back());
    await page.locator('#character').waitFor();
    await choose(page, '1');
    await page.waitForFunction(() => !state.switching && state.character === '1');
    await page.locator('#i-102').click();
    assert.equal(await page.locator('#note').inputValue(), '');
    await page.evaluate(() => history.back());
    await page.locator('#character').waitFor();
    await choose(page, '2');
    await page.waitForFunction(() => !state.switching && state.character === '2');
    await page.locator('#i-102').click();
    assert.equal(await page.locator('#note').inputValue(), draft);
    await page.context().close();
    assert.equal((await api(run.q, 'POST', '/api/progress', { id: 104, state: '' })).status, 200);
  });

  test('add, rename and remove from the phone, the PC\'s words for a bad name, and markup shown as text', async () => {
    await withRogue(run.q);
    const page = await openPaired(run.browser, run.q);
    await page.locator('.chars-open').click();
    await page.locator('h1', { hasText: 'Characters' }).waitFor();
    const said = page.locator('#chars-said');

    // Refused names in the PC's own words, the field keeping what was typed.
    const add = async (name) => {
      await page.locator('#char-new').fill(name);
      await Promise.all([page.waitForResponse((r) => new URL(r.url()).pathname === '/api/characters' && r.request().method() === 'POST'),
        page.locator('#char-add').click()]);
    };
    for (const [name, words] of [
      ['   ', 'A character needs a name.'],
      ['x'.repeat(41), 'A character\'s name can be at most 40 characters.'],
      ['rogue', 'Another character already has that name.'],
    ]) {
      await add(name);
      await eventually(async () => assert.equal(await said.textContent(), words));
      assert.equal(await page.locator('#char-new').inputValue(), name);
    }

    const markup = '<img src=x onerror=ran=1><b>B</b>&amp;';
    await add(markup);
    await eventually(async () => assert.equal(await said.textContent(), `Added ${markup}.`));
    const names = () => page.locator('#chars .char-name').allTextContents();
    assert.deepEqual(await names(), ['Character 1', 'Rogue', markup]);
    assert.equal(await page.locator('#chars img, #chars b').count(), 0);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    assert.equal(await page.locator('#char-new').inputValue(), '');
    await screenshot(page, 'characters-screen-390');

    // The first character takes a name.
    await page.locator('#chars > li').first().getByRole('button', { name: 'Rename' }).click();
    await page.locator('#char-rename').fill('Main');
    await page.locator('#char-rename').press('Enter');
    await eventually(async () => assert.deepEqual(await names(), ['Main', 'Rogue', markup]));
    assert.deepEqual(await namesOnPC(run.q), ['Main', 'Rogue', markup]);

    // Removing asks first and says where the progress goes.
    const third = page.locator('#chars > li').nth(2);
    await third.getByRole('button', { name: 'Remove' }).click();
    const ask = page.locator('.char-ask');
    assert.match(await ask.textContent(), /restore point on the PC/);
    assert.deepEqual(await namesOnPC(run.q), ['Main', 'Rogue', markup], 'removed before it was confirmed');
    await screenshot(page, 'characters-remove-390');
    await page.locator('#char-remove').click();
    await eventually(async () => assert.deepEqual(await names(), ['Main', 'Rogue']));
    assert.deepEqual(await namesOnPC(run.q), ['Main', 'Rogue']);
    // The first one cannot be removed, so it offers no way to.
    assert.equal(await page.locator('#chars > li').first().getByRole('button', { name: 'Remove' }).count(), 0);

    // Back to the list, the picker has the new name.
    await page.locator('[data-char-action=back]').click();
    await page.locator('#character').waitFor();
    assert.deepEqual((await picker(page)).names, ['Main', 'Rogue']);
    await page.context().close();

    const small = await phoneAt(run.browser, run.q, { width: 320, height: 640 }, true);
    // There the way is below the list.
    await small.locator('.chars-below button').click();
    await small.locator('#chars').waitFor();
    const wide = await small.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 320, `the Characters screen is ${wide} px wide`);
    await screenshot(small, 'characters-screen-320-200pct');
    await small.context().close();
  });

  test('a phone whose character is removed elsewhere shows the first one', async () => {
    const id = await addOnPC(run.q, 'Brief');
    const page = await openPaired(run.browser, run.q);
    await page.locator('#character').waitFor();
    await choose(page, id);
    await page.waitForFunction((c) => !state.switching && state.character === c, id);
    const r = await api(run.q, 'POST', `/api/characters/${id}/remove`, {});
    assert.equal(r.status, 200);
    // The next poll finds it gone.
    await page.waitForFunction(() => state.character === '1' && !state.switching, null, { timeout: 30000 });
    assert.match(await page.locator('#toast').textContent(), /was removed/);
    assert.equal((await picker(page)).chosen, '1');
    assert.ok(!(await picker(page)).names.includes('Brief'));
    await page.reload();
    await page.locator('#character').waitFor();
    assert.equal((await picker(page)).chosen, '1');
    await page.context().close();
  });
});
