// What the PC changed that no tap on this phone did, said where the player looks: a
// restore or an import, a new item list with the items and steps it dropped and marks on
// the items it added, an open item that the list dropped; every notice one line until
// opened, dismissed per phone, and leaving room for a row on the first screen.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launch, startWith, programAndBrowser, restart, openPaired, phone, touchPhone, watchPolls, bringsRev, screenshot,
} from '../lib/browser.mjs';
import { request, root } from '../lib/quillmere.mjs';
import { requestFrom } from '../lib/netns.mjs';
import { layoutFonts } from '../lib/fonts.mjs';

// Far from UTC, so that a time shown in the wrong zone cannot pass.
const ZONE = 'America/New_York';
const inZone = { ...phone, timezoneId: ZONE };
const DROPPED = 'This item is no longer in the item list. Your progress for it is kept on the PC.';

const withPin = (q) => ({ headers: { 'X-Pin': q.pin() } });
const view = async (q) => JSON.parse((await q.get('/api/progress', withPin(q))).text);

// A POST as the backups page on the PC sends it, with its origin: from the PC itself,
// which for a program in its own network namespace is inside that namespace.
async function fromThePC(q, p, body, type) {
  const options = { method: 'POST', path: p, body, headers: { Origin: `http://127.0.0.1:${q.port}`, 'Content-Type': type } };
  const r = q.namespace ? requestFrom(q.namespace, q.port, options) : await request(q.port, options);
  assert.equal(r.status, 200, r.text);
}

// The file name the program gives a restore point taken at `ms` (UTC).
function pointName(ms) {
  const d = new Date(ms);
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `progress-${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}-` +
    `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}-${p(d.getUTCMilliseconds(), 3)}-hourly.json`;
}

const summaryOf = (page, id) => page.locator(`#${id} summary`).textContent();
const summaryReads = ([id, text]) => document.querySelector(`#${id} summary`)?.textContent === text;

describe('notices', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  test('a restore on the PC is told on every phone within one poll, on the list and an open item, until dismissed there', async () => {
    const q = await startWith({ progress: { 101: { state: 'chasing' }, 102: { state: 'obtained' } } });
    try {
      // Jun 2, 2026, 4:22 AM in New York: not today, and another year than this test's.
      const point = Date.UTC(2026, 5, 2, 8, 22, 30);
      mkdirSync(path.join(q.dataDir, 'backups'), { recursive: true });
      writeFileSync(path.join(q.dataDir, 'backups', pointName(point)), JSON.stringify({ 103: { state: 'obtained' } }));
      const onList = await openPaired(browser, q, { context: inZone });
      const onItem = await openPaired(browser, q, { context: inZone });
      await onItem.locator('#i-101').click();
      await onItem.locator('#s-chasing[aria-pressed=true]').waitFor();
      const [listPolls, itemPolls] = [watchPolls(onList), watchPolls(onItem)];

      await fromThePC(q, '/backups/restore', JSON.stringify({ name: pointName(point) }), 'application/json');
      const restored = await view(q);
      assert.equal(restored.replaced?.how, 'restore', JSON.stringify(restored));
      const text = 'Your progress was restored on the PC to the copy of Jun 2, 2026, 4:22 AM.';
      await listPolls.drawnBy(bringsRev(restored.rev), summaryReads, ['replaced', text], { what: 'the restore notice on the list' });
      await itemPolls.drawnBy(bringsRev(restored.rev), summaryReads, ['replaced', text], { what: 'the restore notice on the item' });
      // The item screen stays, with the restored progress.
      assert.equal(await onItem.locator('h1').textContent(), 'Crown of Élan');
      assert.equal(await onItem.locator('#s-chasing').getAttribute('aria-pressed'), 'false');
      await onItem.locator('#replaced summary').click();
      assert.match(await onItem.locator('#replaced details p').textContent(), /^To go back, open Backups on the PC/);
      await screenshot(onItem, 'notice-restore-item-opened');
      await screenshot(onList, 'notice-restore-list');

      // Dismissed on one phone, for good there; the other still tells it.
      await onList.locator('#replaced').getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await onList.locator('#replaced').count(), 0);
      await onList.reload();
      await onList.locator('#count').waitFor();
      await watchPolls(onList).ended(1);
      assert.equal(await onList.locator('#replaced').count(), 0);
      assert.equal(await summaryOf(onItem, 'replaced'), text);

      // The next replacement, an import, is told again, at the time it was made.
      const again = watchPolls(onList);
      await fromThePC(q, '/backups/import', JSON.stringify({ 104: { state: 'chasing' } }), 'application/octet-stream');
      const imported = await view(q);
      assert.equal(imported.replaced?.how, 'import', JSON.stringify(imported));
      await again.drawnBy(bringsRev(imported.rev), () => /^Your progress was replaced on the PC by an imported file at \d{1,2}:\d\d [AP]M\.$/
        .test(document.querySelector('#replaced summary')?.textContent), null, { what: 'the import notice' });
      assert.equal(await onList.locator('#t-chasing').textContent(), 'Chasing (1)');
      await onList.context().close();
      await onItem.context().close();
    } finally {
      await q.stop();
    }
  });

  test('a new item list names what it dropped, marks what it added until opened, and an open dropped item says so', async () => {
    // The built-in list, then a newer one at the next start: seven items with progress
    // gone and one without, one checked step gone, two new items first in the list.
    const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
    const gone = builtin.items.slice(0, 7);
    const unplayed = builtin.items[8];
    const kept = builtin.items[7];
    const stepSource = kept.routes[0].source;
    const droppedStep = builtin.sources[stepSource].steps.at(-1);
    const next = structuredClone(builtin);
    next.dataVersion = 2;
    next.sources[stepSource].steps.pop();
    next.items = [
      { ...structuredClone(kept), id: 9999901, name: 'Veil of the New Moon' },
      { ...structuredClone(kept), id: 9999902, name: 'Lantern of Dawn' },
      kept,
      ...next.items.slice(9),
    ];
    const progress = Object.fromEntries(gone.map((it) => [it.id, { state: 'chasing' }]));
    progress[kept.id] = { steps: { [`${stepSource}/${droppedStep.id}`]: true } };
    let q = await startWith({ list: null, progress });
    try {
      const onList = await openPaired(browser, q, { context: inZone });
      const onItem = await openPaired(browser, q, { context: inZone });
      await onItem.getByLabel('Search items').fill(unplayed.name);
      await onItem.locator(`#i-${unplayed.id}`).click();
      await onItem.locator('#s-chasing').waitFor();

      writeFileSync(path.join(q.dataDir, 'items.json'), JSON.stringify(next));
      q = await restart(q);
      const changes = (await view(q)).listChanges;
      assert.deepEqual(changes.addedIds?.slice().sort(), [9999901, 9999902], JSON.stringify(changes));
      assert.deepEqual(changes.goneItems?.map((e) => e.name).sort(), gone.map((it) => it.name).sort());

      const text = 'The item list was updated: 2 new items, 7 items with your progress are no longer in it, 1 checked step is no longer in it.';
      await onList.waitForFunction(summaryReads, ['list-changes', text], { timeout: 30000 });
      const notice = onList.locator('#list-changes');
      await notice.locator('summary').click();
      // Names as the PC gave them, in its order: five, then how many more.
      const five = changes.goneItems.slice(0, 5).map((e) => e.name).join(', ');
      assert.deepEqual(await notice.locator('details p').allTextContents(), [
        `No longer in the list, with your progress for them kept on the PC: ${five} and 2 more.`,
        `Checked steps no longer in it: ${kept.name}: ${droppedStep.text}.`,
        'New items are marked New until you open them.',
      ]);
      const marked = () => onList.locator('#rows .item:has(.pill.new)').evaluateAll((rows) => rows.map((r) => r.id));
      assert.deepEqual(await marked(), ['i-9999901', 'i-9999902']);
      await screenshot(onList, 'notice-new-list-opened');

      // Opened here: no longer marked on this phone, also after a reload; the other phone
      // still marks it.
      await onList.locator('#i-9999901').click();
      await onList.getByRole('button', { name: '‹ Back' }).click();
      await onList.locator('#count').waitFor();
      assert.deepEqual(await marked(), ['i-9999902']);
      await onList.reload();
      await onList.locator('#i-9999902').waitFor();
      assert.deepEqual(await marked(), ['i-9999902']);

      // The open item that the list dropped, without progress, so the PC does not name
      // it: named from the list the phone held; after a reload nothing names it. Back
      // goes to the list.
      await onItem.waitForFunction(() => !!document.getElementById('dropped'), null, { timeout: 30000 });
      assert.equal(await onItem.locator('h1').textContent(), unplayed.name);
      assert.equal(await onItem.locator('#dropped').textContent(), DROPPED);
      await screenshot(onItem, 'dropped-item');
      await onItem.reload();
      await onItem.locator('#dropped').waitFor();
      assert.equal(await onItem.locator('h1').textContent(), 'An item no longer in the list');
      await onItem.getByRole('button', { name: '‹ Back' }).click();
      await onItem.locator('#count').waitFor();
      assert.deepEqual(await onItem.locator('#rows .item:has(.pill.new)').evaluateAll((rows) => rows.map((r) => r.id)),
        ['i-9999901', 'i-9999902']);

      // One with progress is named after a reload by what the PC said the list dropped.
      await onList.evaluate((id) => history.pushState({ item: id }, ''), gone[0].id);
      await onList.reload();
      await onList.locator('#dropped').waitFor();
      assert.equal(await onList.locator('h1').textContent(), gone[0].name);
      await onList.getByRole('button', { name: '‹ Back' }).click();
      await onList.locator('#count').waitFor();

      // Dismissing the notice takes the marks with it.
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await notice.count(), 0);
      assert.deepEqual(await marked(), []);
      await onList.context().close();
      await onItem.context().close();
    } finally {
      await q.stop();
    }
  });
});

// The notices that can show at once, as the PC tells them: a restore, a new list with
// names, a new version.
const told = (view) => ({
  ...view,
  replaced: { at: Date.now(), how: 'restore', point: Date.UTC(2026, 5, 2, 8, 22), rev: 7 },
  listChanges: {
    added: 1, from: 1, to: 2, gone: 1, steps: 0, addedIds: [104], goneItems: [{ id: '999001', name: 'Old Crown' }],
  },
  update: { url: 'https://example.org/get/', version: '1.2.0' },
});

// Each poll a new revision, so that each one draws the page again. `large`: the phone's
// text at 200 %.
async function withNotices(context, q, { large = false } = {}) {
  const page = await context.newPage();
  if (large) await (await context.newCDPSession(page)).send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
  let polls = 0;
  await page.route('**/api/progress', async (route) => {
    const response = await route.fetch();
    const view = await response.json();
    await route.fulfill({ response, json: { ...told(view), rev: view.rev + ++polls } });
  });
  await page.goto(`${q.base}/#pin=${q.pin()}`);
  await page.locator('#count').waitFor();
  await page.locator('#app > .notice').first().waitFor();
  return page;
}

// The first row of the list, whole, above the bar, before any scrolling.
const rowOnFirstScreen = (page) => page.evaluate(() => {
  const row = document.querySelector('#rows .item').getBoundingClientRect();
  const bar = document.getElementById('bar').getBoundingClientRect();
  return scrollY === 0 && row.top >= 0 && row.bottom <= bar.top ? '' : `row ${row.top}-${row.bottom}, bar at ${bar.top}, scrolled ${scrollY}`;
});
const tooWide = (page) => page.evaluate(() => [...document.querySelectorAll('body *')]
  .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.tagName + '#' + el.id + ' ' + el.textContent.slice(0, 40)));
// Each visible control's size, when it is below a finger's 44 px.
const small = (page, within) => page.locator(within).locator('button, summary, a').evaluateAll((els) => els
  .filter((el) => el.getClientRects().length)
  .map((el) => [el.textContent.slice(0, 30), Math.round(el.getBoundingClientRect().height)]).filter(([, h]) => h < 44));

describe('notices that leave room', () => {
  const run = programAndBrowser({ progress: { 101: { state: 'chasing' } } });

  test('on a phone each is one line until opened, and each is dismissed on its own, for good', async () => {
    const page = await withNotices(await run.browser.newContext({ ...inZone }), run.q);
    const ids = () => page.locator('#app > .notice').evaluateAll((els) => els.map((e) => e.id));
    assert.deepEqual(await ids(), ['replaced', 'list-changes', 'update']);
    for (const id of await ids()) {
      const [lines, cut] = await page.locator(`#${id} summary`).evaluate((s) => {
        const lh = parseFloat(getComputedStyle(s).lineHeight);
        const pad = parseFloat(getComputedStyle(s).paddingTop) + parseFloat(getComputedStyle(s).paddingBottom);
        return [Math.round((s.clientHeight - pad) / lh), s.scrollWidth > s.clientWidth];
      });
      assert.equal(lines, 1, id);
      if (id === 'replaced') assert.ok(cut, 'the restore notice is not long enough to show the clamp');
    }
    assert.deepEqual(await small(page, '#app > .notice'), []);
    // Opened, it shows all it says.
    await page.locator('#list-changes summary').click();
    assert.equal(await page.locator('#list-changes details p').first().textContent(),
      'No longer in the list, with your progress for them kept on the PC: Old Crown.');
    await page.locator('#replaced summary').click();
    assert.ok(await page.locator('#replaced summary').evaluate((s) => s.scrollWidth <= s.clientWidth));
    await screenshot(page, 'notices-opened-390x844');
    // Kept open through a poll's redraw.
    await watchPolls(page).ended(2);
    assert.equal(await page.locator('#replaced details').evaluate((d) => d.open), true);

    const marked = () => page.locator('#rows .item:has(.pill.new)').evaluateAll((rows) => rows.map((r) => r.id));
    assert.deepEqual(await marked(), ['i-104']);
    for (const id of ['update', 'replaced', 'list-changes']) {
      const before = await ids();
      await page.locator(`#${id}`).getByRole('button', { name: 'Dismiss' }).click();
      assert.deepEqual(await ids(), before.filter((x) => x !== id));
    }
    assert.deepEqual(await marked(), []);
    await page.reload();
    await page.locator('#count').waitFor();
    await watchPolls(page).ended(1);
    assert.deepEqual(await ids(), []);
    await page.context().close();
  });

  for (const fonts of layoutFonts) {
    test(`landscape and 200 % text, ${fonts}: the notices share one line and a row is on the first screen`, async () => {
      const fontBrowser = fonts === layoutFonts[0] ? run.browser : await launch({ fonts });
      try {
        for (const [width, height, large] of [[844, 390, false], [390, 844, true]]) {
          const where = `${width}x${height}${large ? ', 200 %' : ''}`;
          const context = await fontBrowser.newContext({ ...touchPhone, viewport: { width, height }, timezoneId: ZONE });
          const shown = await withNotices(context, run.q, { large });
          assert.equal(await shown.locator('#app > .notice').count(), 1, where);
          assert.match(await shown.locator('.notices > summary').textContent(), /^3 notices: Your progress was restored/, where);
          await screenshot(shown, `notices-${fonts}-${width}x${height}${large ? '-large' : ''}`);
          assert.equal(await rowOnFirstScreen(shown), '', where);
          assert.deepEqual(await tooWide(shown), [], where);
          // Opened, each has its own Dismiss, big enough for a finger.
          await shown.locator('.notices > summary').click();
          assert.equal(await shown.locator('.notices [data-dismiss]').count(), 3, where);
          assert.deepEqual(await small(shown, '.notices'), [], where);
          await shown.locator('#update').getByRole('button', { name: 'Dismiss' }).click();
          assert.match(await shown.locator('.notices > summary').textContent(), /^2 notices: /, where);
          await context.close();
        }
      } finally {
        if (fontBrowser !== run.browser) await fontBrowser.close();
      }
    });
  }

  test('the sentences, case by case', async () => {
    const page = await (await run.browser.newContext({ ...inZone })).newPage();
    await page.goto(`${run.q.base}/#pin=${run.q.pin()}`);
    await page.locator('#count').waitFor();
    // Jan 3, 2027, 9:40 AM in New York.
    const now = Date.UTC(2027, 0, 3, 14, 40);
    const replaced = [
      [{ how: 'restore', point: Date.UTC(2027, 0, 3, 9, 22) }, 'Your progress was restored on the PC to the copy of 4:22 AM.'],
      [{ how: 'restore', point: Date.UTC(2027, 0, 2, 9, 22) }, 'Your progress was restored on the PC to the copy of Jan 2, 4:22 AM.'],
      // 3:30 AM UTC on Jan 3 is still Jan 2 in New York.
      [{ how: 'restore', point: Date.UTC(2027, 0, 3, 3, 30) }, 'Your progress was restored on the PC to the copy of Jan 2, 10:30 PM.'],
      [{ how: 'restore', point: Date.UTC(2026, 11, 30, 17, 5) }, 'Your progress was restored on the PC to the copy of Dec 30, 2026, 12:05 PM.'],
      [{ how: 'restore' }, 'Your progress was restored on the PC to an earlier copy.'],
      [{ how: 'import', at: Date.UTC(2027, 0, 3, 14, 39) }, 'Your progress was replaced on the PC by an imported file at 9:39 AM.'],
      [{ how: 'import', at: 'soon' }, 'Your progress was replaced on the PC by an imported file.'],
      [{ how: 'something new' }, 'Your progress was replaced on the PC.'],
    ];
    for (const [r, text] of replaced) {
      assert.equal(await page.evaluate(([x, n]) => replacedText(x, new Date(n), 'en-US'), [r, now]), text, JSON.stringify(r));
    }

    const items = (n) => Array.from({ length: n }, (_, i) => ({ id: String(900 + i), name: `Item ${i + 1}` }));
    const detail = [
      [{ gone: 2, goneItems: items(2) }, ['No longer in the list, with your progress for them kept on the PC: Item 1, Item 2.']],
      // A handful named; the count, not the list the PC cut at 100, says how many more.
      [{ gone: 130, goneItems: items(100) },
        ['No longer in the list, with your progress for them kept on the PC: Item 1, Item 2, Item 3, Item 4, Item 5 and 125 more.']],
      [{ gone: 1, goneItems: [{ id: '999001' }] },
        ['No longer in the list, with your progress for them kept on the PC: an unnamed item (id 999001).']],
      [{ steps: 2, goneSteps: [{ id: '12', name: 'Crown of Élan', step: 'gallow/3', text: 'Ring the bell' }, { id: '13', step: 'gallow/4' }] },
        ['Checked steps no longer in it: Crown of Élan: Ring the bell, id 13: gallow/4.']],
      [{ added: 3, addedIds: [1, 2, 3] }, ['New items are marked New until you open them.']],
      [{ added: 3, gone: 1, steps: 1 }, []], // counts alone: the first line says it all
    ];
    for (const [c, lines] of detail) {
      assert.deepEqual(await page.evaluate((x) => listChangesDetail(x), c), lines, JSON.stringify(c));
    }

    const v = { listChanges: { from: 1, to: 2, addedIds: [5, 6, 7] } };
    const fresh = [
      [null, { key: null, ids: [] }, [5, 6, 7]],
      [null, { key: '1-2', ids: [6] }, [5, 7]],
      [null, { key: '0-1', ids: [6] }, [5, 6, 7]], // opened for another list's notice
      ['1-2', { key: null, ids: [] }, []], // the notice dismissed here
      ['0-1', { key: null, ids: [] }, [5, 6, 7]],
    ];
    for (const [dismissed, seen, ids] of fresh) {
      assert.deepEqual(await page.evaluate(([x, d, s]) => [...newItemIds(x, d, s)], [v, dismissed, seen]), ids,
        JSON.stringify([dismissed, seen]));
    }
    await page.context().close();
  });
});
