// The season at a glance: the line of counts over the list, by class and by slot one tap
// away; "Hide obtained" on All items, kept on the phone; the date an item was obtained on
// its view and in the Obtained list, after a restart of the program too.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  programAndBrowser, openPaired, phoneAt, restart, progressOnDisk, eventually, screenshot,
} from '../lib/browser.mjs';

// New York, so that a date read in UTC would be a day off for the times below.
const ZONE = 'America/New_York';
// Jan 3, 2027, 3:30 AM UTC: still Jan 2 in New York.
const LATE_EVENING = Date.UTC(2027, 0, 3, 3, 30);

const glanceLine = async (page) => (await page.locator('#glance > summary').textContent()).replaceAll('\u00a0', ' ');
// The opened counts as [heading, [name, figures]...] for each part.
const parts = (page) => page.locator('#glance .parts > div').evaluateAll((els) => els.map((part) => [
  part.querySelector('h2').textContent,
  [...part.querySelectorAll('li')].map((li) => [...li.children].map((c) => c.textContent)),
]));
const figs = (got, total, chasing) => `${got} of ${total} obtained · ${chasing} chasing`;
const rowNames = (page) => page.locator('#rows .item .name').allTextContents();
const tooWide = (page) => page.evaluate(() => [...document.querySelectorAll('body *')]
  .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.tagName + '#' + el.id + ' ' + el.textContent.slice(0, 40)));

// Taps a state on the item's view, waits for the PC's answer, and goes back to the list.
// What axe-core finds of serious or critical impact.
async function seriousViolations(page) {
  await page.addScriptTag({ path: createRequire(import.meta.url).resolve('axe-core/axe.min.js') });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function mark(page, id, state, pressed = true) {
  await page.locator(`#i-${id}`).click();
  await page.locator(`#s-${state}`).click();
  await page.locator(`#s-${state}[aria-pressed=${pressed}]:not([aria-busy])`).waitFor();
  await page.getByRole('button', { name: '‹ Back' }).click();
  await page.locator('#count').waitFor();
}

describe('the season line', () => {
  // 999 is not in the list: its entry counts nowhere.
  const run = programAndBrowser({ progress: { 101: { state: 'chasing' }, 102: { state: 'obtained' }, 999: { state: 'obtained' } } });

  test('counts the list\'s items, by class and by slot when opened, and follows a tap', async () => {
    const page = await openPaired(run.browser, run.q);
    assert.equal(await glanceLine(page), '1 of 4 obtained · 1 chasing');
    assert.equal(await page.locator('#glance li').first().isVisible(), false);
    await page.locator('#glance > summary').click();
    // Star-Eater is for all classes, so it counts in each class's row.
    const slots = (weapon) => ['Slot', [['Amulet', figs(0, 1, 0)], ['Helm', figs(0, 1, 1)], ['Ring', figs(1, 1, 0)], ['Weapon', weapon]]];
    assert.deepEqual(await parts(page), [
      ['Class', [['Barbarian', figs(0, 2, 1)], ['Druid', figs(1, 2, 0)], ['Necromancer', figs(0, 2, 0)], ['Rogue', figs(1, 2, 0)],
        ['monk', figs(0, 2, 0)]]],
      slots(figs(0, 1, 0)),
    ]);
    await screenshot(page, 'season-glance-open-390x844');
    await page.getByLabel('Hide obtained').check();
    assert.deepEqual(await seriousViolations(page), []);
    await page.getByLabel('Hide obtained').uncheck();

    await mark(page, 104, 'obtained');
    assert.equal(await glanceLine(page), '2 of 4 obtained · 1 chasing');
    // Still open on the way back, with the new counts.
    assert.deepEqual(await parts(page), [
      ['Class', [['Barbarian', figs(0, 2, 1)], ['Druid', figs(1, 2, 0)], ['Necromancer', figs(1, 2, 0)], ['Rogue', figs(1, 2, 0)],
        ['monk', figs(1, 2, 0)]]],
      slots(figs(1, 1, 0)),
    ]);
    await mark(page, 101, 'chasing', false); // a second tap clears it
    assert.equal(await glanceLine(page), '2 of 4 obtained · 0 chasing');
    await page.context().close();
  });

  test('at 200 % text: beside the list\'s count, rows still on the first screen; opened, the counts whole', async () => {
    for (const [width, height] of [[390, 844], [320, 568]]) {
      const where = `${width}x${height}`;
      const page = await phoneAt(run.browser, run.q, { width, height }, true);
      const place = await page.evaluate(() => {
        const count = document.getElementById('count').getBoundingClientRect();
        const line = document.querySelector('#glance > summary').getBoundingClientRect();
        const row = document.querySelector('#rows .item').getBoundingClientRect();
        const bar = document.getElementById('bar').getBoundingClientRect();
        return { beside: line.left >= count.right && line.top < count.bottom && line.bottom > count.top, row, bar: bar.top };
      });
      assert.ok(place.beside, where);
      // A whole row where one fitted before the line, at least the top of one on the smallest.
      assert.ok(width === 320 ? place.row.top < place.bar : place.row.bottom <= place.bar, `${where}: ${JSON.stringify(place)}`);
      await page.locator('#glance > summary').click();
      await page.locator('#glance li').first().waitFor();
      assert.deepEqual(await tooWide(page), [], where);
      // Each line's name and figures apart, none over the other.
      const overlaps = await page.locator('#glance li').evaluateAll((els) => els.filter((li) => {
        const [a, b] = [...li.children].map((c) => c.getBoundingClientRect());
        return a.right > b.left + 0.5 && a.bottom > b.top + 0.5;
      }).map((li) => li.textContent));
      assert.deepEqual(overlaps, [], where);
      await page.locator('#glance').scrollIntoViewIfNeeded();
      await screenshot(page, `season-glance-open-${where}-large`);
      await page.context().close();
    }
  });
});

describe('Hide obtained', () => {
  const run = programAndBrowser({ progress: { 102: { state: 'obtained' }, 104: { state: 'chasing' } } });

  test('leaves the obtained items out of All items, says so, and is kept on the phone', async () => {
    const page = await openPaired(run.browser, run.q);
    const hide = page.getByLabel('Hide obtained');
    const count = page.locator('#count');
    const empty = page.locator('#rows .empty');
    assert.equal(await hide.isChecked(), false);
    await hide.check();
    await screenshot(page, 'season-hide-obtained-390x844');
    assert.deepEqual(await rowNames(page), ['Crown of Élan', 'Star-Eater', 'Sword of Mirth']);
    assert.equal(await count.textContent(), '3 items (1 obtained hidden)');
    const field = page.getByLabel('Search items');
    for (const [search, shown, text] of [
      ['tides', '0 items (1 obtained hidden)', 'Every item that matches is obtained. Turn off "Hide obtained" to see them.'],
      ['no such thing', '0 items', 'Nothing matches. Try clearing the search or filters.'],
      ['ash king', '1 item (1 obtained hidden)', null],
    ]) {
      await field.fill(search);
      assert.equal(await count.textContent(), shown, search);
      assert.equal(await empty.count() ? await empty.textContent() : null, text, search);
    }
    await field.fill('');

    await page.reload();
    await page.locator('#count').waitFor();
    assert.equal(await page.getByLabel('Hide obtained').isChecked(), true);
    assert.deepEqual(await rowNames(page), ['Crown of Élan', 'Star-Eater', 'Sword of Mirth']);
    // Only on All items: the Obtained list still shows what it is for.
    await page.locator('#t-obtained').click();
    await page.locator('h1').getByText('Obtained').waitFor();
    assert.equal(await page.getByLabel('Hide obtained').count(), 0);
    assert.deepEqual(await rowNames(page), ['Band of 1,000 Tides']);
    await page.locator('#t-all').click();
    // Another phone has its own choice. With large text on a small one the switch folds
    // away with the filters; the count says what it hides.
    const large = await phoneAt(run.browser, run.q, { width: 320, height: 568 }, true);
    assert.equal(await large.locator('#count').textContent(), '4 items');
    await large.locator('#filter-box > summary').click();
    await large.getByLabel('Hide obtained').check();
    assert.equal(await large.locator('#count').textContent(), '3 items (1 obtained hidden)');
    assert.deepEqual(await tooWide(large), []);
    await screenshot(large, 'season-hide-obtained-320x568-large');
    await large.context().close();
    await page.getByLabel('Hide obtained').uncheck();
    assert.equal(await count.textContent(), '4 items');
    await page.reload();
    await page.locator('#count').waitFor();
    assert.equal(await page.getByLabel('Hide obtained').isChecked(), false);
    await page.context().close();
  });
});

describe('the obtained date', () => {
  // 101 was obtained before the PC kept dates.
  const run = programAndBrowser({ progress: { 101: { state: 'obtained' }, 102: { obtainedAt: LATE_EVENING, state: 'obtained' } } });
  const inZone = { context: { timezoneId: ZONE } };
  const dayOf = (ms) => new Date(ms).toLocaleDateString('en-US', { timeZone: ZONE, month: 'short', day: 'numeric', year: 'numeric' });

  test('is shown on the item and in the Obtained list, in the phone\'s time zone, and after a restart', async () => {
    let page = await openPaired(run.browser, run.q, inZone);
    await mark(page, 104, 'obtained');
    const at = progressOnDisk(run.q)[104].obtainedAt;
    assert.ok(Number.isInteger(at), `obtainedAt ${at}`);
    await page.context().close();

    run.q = await restart(run.q);
    page = await openPaired(run.browser, run.q, inZone);
    await page.locator('#t-obtained').click();
    await page.locator('h1').getByText('Obtained').waitFor();
    const dates = () => page.locator('#rows .item').evaluateAll((els) =>
      els.map((el) => [el.querySelector('.name').textContent, el.querySelector('.when')?.textContent ?? '']));
    assert.deepEqual(await dates(), [
      ['Crown of Élan', ''],
      ['Band of 1,000 Tides', 'Obtained on Jan 2, 2027'],
      ['Sword of Mirth', 'Obtained on ' + dayOf(at)],
    ]);
    await screenshot(page, 'season-obtained-list-390x844');
    const onItem = async (id) => {
      await page.locator(`#i-${id}`).click();
      await page.locator('#s-obtained').waitFor();
      const shown = await page.locator('#obtained-on').count() ? await page.locator('#obtained-on').textContent() : '';
      await page.getByRole('button', { name: '‹ Back' }).click();
      return shown;
    };
    await page.locator('#i-102').click();
    await page.locator('#obtained-on').waitFor();
    await screenshot(page, 'season-obtained-item-390x844');
    await page.getByRole('button', { name: '‹ Back' }).click();
    assert.equal(await onItem(102), 'Obtained on Jan 2, 2027');
    assert.equal(await onItem(101), '');

    // Cleared, the date goes from the row and the view with the state.
    await page.locator('#i-104').click();
    await page.locator('#obtained-on').waitFor();
    await page.locator('#s-obtained').click();
    await page.locator('#s-obtained[aria-pressed=false]:not([aria-busy])').waitFor();
    assert.equal(await page.locator('#obtained-on').count(), 0);
    await eventually(() => assert.equal(progressOnDisk(run.q)[104], undefined));
    await page.context().close();

    const large = await phoneAt(run.browser, run.q, { width: 320, height: 568 }, true);
    await large.locator('#t-obtained').click();
    await large.locator('#rows .when').first().waitFor();
    assert.deepEqual(await tooWide(large), []);
    await screenshot(large, 'season-obtained-list-320x568-large');
    await large.locator('#i-102').click();
    await large.locator('#obtained-on').scrollIntoViewIfNeeded();
    assert.deepEqual(await tooWide(large), []);
    await screenshot(large, 'season-obtained-item-320x568-large');
    await large.context().close();
  });

  test('only an obtained entry with a real time has one', async () => {
    const page = await openPaired(run.browser, run.q, inZone);
    const cases = [
      [{ state: 'obtained', obtainedAt: LATE_EVENING }, 'Obtained on Jan 2, 2027'],
      [{ state: 'chasing', obtainedAt: LATE_EVENING }, ''],
      [{ state: 'obtained' }, ''],
      [{ state: 'obtained', obtainedAt: 'yesterday' }, ''],
      [{ state: 'obtained', obtainedAt: 1e300 }, ''],
    ];
    for (const [entry, want] of cases) {
      assert.equal(await page.evaluate((e) => obtainedOn(e), entry), want, JSON.stringify(entry));
    }
    await page.context().close();
  });
});
