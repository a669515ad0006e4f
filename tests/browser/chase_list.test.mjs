// The chase list by source: a heading per source that can still yield its items, with
// their count and the source's next step, an item under each of its unfinished sources;
// every chase row's "1 of N"; items with ticked steps and no state in "Started" and
// marked on their rows; both switches kept on the phone.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, openPaired, programAndBrowser, phoneAt, fixtureList, screenshot, frames } from '../lib/browser.mjs';
import { layoutFonts } from '../lib/fonts.mjs';

// Crown of Élan: Ash King done, one step each at the Old Forge and the Tide Rift (4 of
// 7); Band of 1,000 Tides: nothing ticked (0 of 4); Sword of Mirth: its only source done
// (3 of 3); Star-Eater: no state, one step ticked (1 of 5).
const progress = {
  101: { state: 'chasing', steps: { 'ash-king/summon': true, 'ash-king/kill': true, 'old-forge/gather': true, 'tide-rift/enter': true } },
  102: { state: 'chasing' },
  103: { steps: { 'tide-rift/enter': true } },
  104: { state: 'chasing', steps: { 'old-forge/gather': true, 'old-forge/craft': true, 'old-forge/temper': true } },
  // Not in the list: never listed.
  999: { state: 'chasing', steps: { 'ash-king/kill': true } },
};

// The list as the player reads it, top to bottom: headings with their line, rows with
// their id, name, steps done, next step and pill.
const listed = (page) => page.locator('#rows > li').evaluateAll((lis) => lis.map((li) => {
  const head = li.querySelector('h2');
  if (head) return ['head', head.textContent, li.querySelector('.sub').textContent];
  const b = li.querySelector('.item');
  if (!b) return ['other', li.textContent];
  const text = (sel) => b.querySelector(sel)?.textContent ?? '';
  return ['row', b.id, text('.name'), text('.done'), text('.next'), text('.pill')];
}));
const count = (page) => page.locator('#count').textContent();
const chaseTab = async (page) => {
  await page.locator('#t-chasing').click();
  await page.locator('#sw-bySource').waitFor();
};

describe('the chase list', () => {
  let q, browser, page;
  before(async () => {
    q = await startWith({ progress });
    browser = await launch();
    page = await openPaired(browser, q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('flat: every row with its steps done, then the started items in their own section', async () => {
    await chaseTab(page);
    assert.equal(await page.locator('#sw-bySource').isChecked(), false);
    assert.equal(await page.locator('#sw-showStarted').isChecked(), true);
    assert.deepEqual(await listed(page), [
      ['row', 'i-101', 'Crown of Élan', '4 of 7', 'Ash King: all steps checked', ''],
      ['row', 'i-102', 'Band of 1,000 Tides', '0 of 4', 'Tide Rift: Enter the rift', ''],
      ['row', 'i-104', 'Sword of Mirth', '3 of 3', 'Old Forge: all steps checked', ''],
      ['head', 'Started', '1 item'],
      ['row', 'i-103', 'Star-Eater', '1 of 5', 'Tide Rift: Defeat the Tide Warden', 'Started'],
    ]);
    assert.equal(await count(page), '3 items · 1 started');
    // The tab counts the chased items only.
    assert.equal(await page.locator('#t-chasing').textContent(), 'Chasing (3)');
    assert.deepEqual(await page.locator('#rows h2').evaluateAll((hs) => hs.map((x) => x.tagName)), ['H2']);
  });

  test('by source: a heading per unfinished source with its count and next step, an item under each of its sources', async () => {
    await chaseTab(page);
    await page.getByLabel('By source').check();
    assert.deepEqual(await listed(page), [
      // Both lack the rift's second step, but the Band still needs the first.
      ['head', 'Tide Rift', '2 items · Next: Enter the rift'],
      ['row', 'i-101', 'Crown of Élan', '4 of 7', 'Tide Rift: Defeat the Tide Warden', ''],
      ['row', 'i-102', 'Band of 1,000 Tides', '0 of 4', 'Tide Rift: Enter the rift', ''],
      // One item each: by name. The Crown's Ash King is done, so it is not under it.
      ['head', 'Ash King', '1 item · Next: Summon the Ash King'],
      ['row', 'i-102~ash-king', 'Band of 1,000 Tides', '0 of 4', 'Ash King: Summon the Ash King', ''],
      ['head', 'Old Forge', '1 item · Next: Craft at the Old Forge'],
      ['row', 'i-101~old-forge', 'Crown of Élan', '4 of 7', 'Old Forge: Craft at the Old Forge', ''],
      // No source left for it, yet it is still chased.
      ['head', 'All steps checked', '1 item'],
      ['row', 'i-104', 'Sword of Mirth', '3 of 3', 'Old Forge: all steps checked', ''],
      ['head', 'Started', '1 item'],
      ['row', 'i-103', 'Star-Eater', '1 of 5', 'Tide Rift: Defeat the Tide Warden', 'Started'],
    ]);
    assert.equal(await count(page), '3 items · 1 started');

    // A repeated row opens its item, and the way back puts the list back as it was.
    await page.locator('#i-102\\~ash-king').click();
    await page.getByRole('heading', { name: 'Band of 1,000 Tides' }).waitFor();
    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.locator('#count').waitFor();
    assert.equal((await listed(page)).length, 11);
    assert.equal(await page.locator('#sw-bySource').isChecked(), true);

    // A search groups the rows it finds, counted and ordered afresh.
    await page.getByLabel('Search items').fill('band');
    assert.deepEqual((await listed(page)).map((r) => r.slice(0, 3)), [
      ['head', 'Ash King', '1 item · Next: Summon the Ash King'],
      ['row', 'i-102', 'Band of 1,000 Tides'],
      ['head', 'Tide Rift', '1 item · Next: Enter the rift'],
      ['row', 'i-102~tide-rift', 'Band of 1,000 Tides'],
    ]);
    assert.equal(await count(page), '1 item');
    await page.getByLabel('Search items').fill('');
  });

  test('a started item on All items: the Started pill where the state would be, and its steps done', async () => {
    await page.locator('#t-all').click();
    const rows = await page.locator('#rows .item').evaluateAll((bs) => bs.map((b) =>
      [b.querySelector('.name').textContent, b.querySelector('.pill')?.textContent ?? '', b.querySelector('.done')?.textContent ?? '']));
    assert.deepEqual(rows, [
      ['Crown of Élan', 'Chasing', ''],
      ['Band of 1,000 Tides', 'Chasing', ''],
      ['Star-Eater', 'Started', '1 of 5'],
      ['Sword of Mirth', 'Chasing', ''],
    ]);
  });

  test('the rows are paged with the headings over them', async () => {
    await chaseTab(page);
    // Three rows a page: the third row ends the first page, and the heading after it
    // waits. Read before the next frame, in which the end of the list draws the rest.
    const first = await page.evaluate(() => {
      state.drawnUpTo = 3;
      drawRows();
      return [...document.querySelectorAll('#rows > li')].map((li) => (li.querySelector('h2, .name') ?? li).textContent);
    });
    assert.deepEqual(first, ['Tide Rift', 'Crown of Élan', 'Band of 1,000 Tides', 'Ash King', 'Band of 1,000 Tides', 'Show more (3)']);
    await page.locator('#i-103').waitFor();
    assert.equal((await listed(page)).length, 11);
  });

  test('the switches are kept on the phone, and hiding "Started" hides it', async () => {
    await chaseTab(page);
    await page.getByLabel('Show started').uncheck();
    assert.equal(await count(page), '3 items');
    assert.equal(await page.locator('#i-103').count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Started' }).count(), 0);

    await page.reload();
    await page.locator('#count').waitFor();
    await chaseTab(page);
    assert.equal(await page.locator('#sw-bySource').isChecked(), true);
    assert.equal(await page.locator('#sw-showStarted').isChecked(), false);
    assert.equal(await page.getByRole('heading', { name: 'Tide Rift' }).count(), 1);
    assert.equal(await page.locator('#i-103').count(), 0);

    // Another phone keeps its own choices.
    const other = await openPaired(browser, q);
    await chaseTab(other);
    assert.equal(await other.locator('#sw-bySource').isChecked(), false);
    assert.equal(await other.locator('#sw-showStarted').isChecked(), true);
    await other.context().close();

    await page.getByLabel('Show started').check();
    await page.getByLabel('By source').uncheck();
    await page.reload();
    await page.locator('#count').waitFor();
    await chaseTab(page);
    assert.equal(await page.locator('#sw-bySource').isChecked(), false);
    assert.equal(await page.locator('#sw-showStarted').isChecked(), true);
  });

  test('with only started items the chase list is not empty; hidden, it says how to add', async () => {
    const pin = q.pin();
    const post = (body) => fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': pin }, body: JSON.stringify(body) });
    for (const id of [101, 102, 104]) assert.equal((await post({ id, state: '' })).status, 200);
    await page.reload();
    await page.locator('#count').waitFor();
    await chaseTab(page);
    assert.deepEqual((await listed(page)).map((r) => r.slice(0, 3)), [
      ['head', 'Started', '3 items'],
      ['row', 'i-101', 'Crown of Élan'],
      ['row', 'i-103', 'Star-Eater'],
      ['row', 'i-104', 'Sword of Mirth'],
    ]);
    assert.equal(await count(page), '0 items · 3 started');
    assert.equal(await page.locator('#t-chasing').textContent(), 'Chasing (0)');
    // A search that finds none of them is not an empty list.
    await page.getByLabel('Search items').fill('band');
    assert.equal(await page.locator('#rows .empty').textContent(), 'Nothing matches. Try clearing the search or filters.');
    await page.getByLabel('Search items').fill('');
    await page.getByLabel('Show started').uncheck();
    assert.equal(await page.locator('#rows .empty').textContent(), 'Your chase list is empty. Open an item and tap Chasing to add it here.');
    await page.getByLabel('Show started').check();

    // A step ticked on another phone starts an item here at a poll.
    assert.equal((await post({ id: 102, step: 'tide-rift/enter', done: true })).status, 200);
    await page.locator('#i-102 .done').filter({ hasText: '1 of 4' }).waitFor();
    assert.deepEqual((await listed(page)).map((r) => r[1]), ['Started', 'i-101', 'i-102', 'i-103', 'i-104']);
    assert.equal(await count(page), '0 items · 4 started');
  });
});

// Sixty more chased items at the Old Forge, so that the grouped list scrolls well past
// one screen and the repeated rows are far down.
const long = fixtureList((d) => {
  for (let i = 1; i <= 60; i++) {
    d.items.push({
      id: 1000 + i, name: `Filler ${i}`, type: 'unique', slot: 'Boots', classes: ['Rogue'],
      routes: [{ source: 'old-forge', status: 'confirmed' }], lastVerified: '2026-12-01', verifiedSeason: 16,
    });
  }
});
const longProgress = { ...progress };
for (let i = 1; i <= 60; i++) longProgress[1000 + i] = { state: 'chasing' };

// The rows on the screen with their places.
const onScreen = (page) => page.evaluate(() => [...document.querySelectorAll('#rows .item')]
  .map((b) => [b.id, Math.round(b.getBoundingClientRect().top)]).filter(([, top]) => top >= 0 && top < innerHeight));

for (const fonts of layoutFonts) describe(`the way back to the grouped list, ${fonts}`, () => {
  let q, browser, page;
  before(async () => {
    q = await startWith({ list: long, progress: longProgress });
    browser = await launch({ fonts });
    page = await openPaired(browser, q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('an item opened from a row repeated under a second source: Back puts the rows back where they were', async () => {
    await chaseTab(page);
    await page.getByLabel('By source').check();
    await page.evaluate(() => { document.getElementById('i-101~tide-rift').scrollIntoView(); window.scrollBy(0, -40); });
    await frames(page, 2);
    const seen = await onScreen(page);
    assert.ok(seen.some(([id]) => id === 'i-101~tide-rift') && seen.some(([id]) => id === 'i-102~ash-king'), JSON.stringify(seen));
    assert.ok(await page.evaluate(() => scrollY) > 1000);

    await page.locator('#i-102\\~ash-king').click();
    await page.getByRole('heading', { name: 'Band of 1,000 Tides' }).waitFor();
    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.locator('#count').waitFor();
    assert.deepEqual(await onScreen(page), seen, 'at once');
    await frames(page, 12);
    assert.deepEqual(await onScreen(page), seen, 'after the frames');
  });
});

// The rules themselves, on lists the fixture does not hold.
describe('the chase list\'s rules', () => {
  const run = programAndBrowser({});

  test('steps done, started, the groups and their next step', async () => {
    const page = await openPaired(run.browser, run.q);
    const got = await page.evaluate(() => {
      const sources = {
        a: { name: 'Bell', steps: [{ id: '1' }, { id: '2' }] },
        b: { name: 'Drum', steps: [{ id: '1' }, { id: '2' }, { id: '3' }] },
        c: { name: 'Anvil', steps: [{ id: '1' }] },
      };
      const item = (id, ...routes) => ({ id, routes: routes.map((source) => ({ source })) });
      // Two routes through one source: its steps count once.
      const twice = item(1, 'a', 'b', 'a');
      const items = {
        1: { state: 'chasing', steps: { 'a/1': true, 'b/2': true, 'z/9': true, 'a/2': false } },
        2: { state: 'chasing', steps: { 'a/1': true, 'a/2': true, 'c/1': true } },
        3: { state: 'chasing' },
        4: { steps: { 'c/1': true } },
        5: { steps: { 'gone/1': true } },
        6: { state: 'obtained', steps: { 'c/1': true } },
      };
      const chased = [twice, item(2, 'a', 'c'), item(3, 'c', 'b')];
      return {
        counts: [twice, item(2, 'a', 'c'), item(4, 'c')].map((it) => stepCount(it, sources, items)),
        started: [item(1, 'a'), item(4, 'c'), item(5, 'c'), item(6, 'c'), item(7, 'c')].map((it) => isStarted(it, sources, items)),
        groups: chaseGroups(chased, sources, items).map((g) => [g.source, g.items.map((it) => it.id)]),
        next: chaseGroups(chased, sources, items).filter((g) => g.source)
          .map((g) => groupNext(sources[g.source], g.source, g.items, items).id),
        done: chaseGroups([item(2, 'a', 'c')], sources, items).map((g) => [g.source, g.items.map((it) => it.id)]),
      };
    });
    assert.deepEqual(got, {
      counts: [[2, 5], [3, 3], [1, 1]],
      // A ticked step the list no longer has does not make an item started, nor does a state.
      started: [false, true, false, false, false],
      // Two items before one, then by name; an item under each source it has a step left
      // at; last, the one with none left.
      groups: [['b', [1, 3]], ['c', [3]], ['a', [1]], [null, [2]]],
      // Item 1 has Bell's first step; the second is still to do.
      next: ['1', '1', '2'],
      done: [[null, [2]]],
    });
    await page.context().close();
  });
});

// The grouped list at 390 px and at 200 % text on 320 px: nothing wider than the screen.
describe('the chase list by source, on screen', () => {
  const run = programAndBrowser({ progress });

  for (const [width, height, large] of [[390, 844, false], [320, 568, true]]) {
    test(`${width} px${large ? ', text at 200 %' : ''}`, async () => {
      const page = await phoneAt(run.browser, run.q, { width, height }, large);
      await page.locator('#t-chasing').click();
      // Where the screen has little room, the switches fold away with the filters, so a
      // row still shows on the first screen.
      const folded = page.locator('#filter-box');
      if (large) {
        const first = await page.locator('#rows .item').first().boundingBox();
        const bar = await page.locator('#bar').boundingBox();
        assert.ok(first.y + 30 < bar.y, `the first row at ${first.y}, the bar at ${bar.y}`);
        await folded.locator('summary').click();
      }
      await page.getByLabel('By source').check();
      await page.getByRole('heading', { name: 'Tide Rift' }).waitFor();
      if (large) await folded.locator('summary').click();
      await page.evaluate(() => scrollTo(0, 0));
      const wide = await page.evaluate(() => [...document.querySelectorAll('#app *')]
        .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.outerHTML.slice(0, 60)));
      assert.deepEqual(wide, []);
      await screenshot(page, `chase-by-source-${width}${large ? '-200' : ''}`);
      await page.getByRole('heading', { name: 'Tide Rift' }).evaluate((el) => el.scrollIntoView({ block: 'start' }));
      await screenshot(page, `chase-by-source-${width}${large ? '-200' : ''}-rows`);

      // A started item's row on All items, its pill and its steps done beside the name.
      await page.locator('#t-all').click();
      await page.locator('#i-103').evaluate((el) => el.scrollIntoView({ block: 'center' }));
      const row = await page.locator('#i-103').boundingBox();
      const sticks = await page.locator('#i-103 > *').evaluateAll((els, right) =>
        els.filter((el) => el.getBoundingClientRect().right > right + 0.5).map((el) => el.textContent), row.x + row.width);
      assert.deepEqual(sticks, []);
      await screenshot(page, `started-row-${width}${large ? '-200' : ''}`);
      await page.context().close();
    });
  }
});
