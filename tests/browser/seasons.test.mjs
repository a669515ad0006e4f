// Seasons on the phone: the question a new season asks (keep the progress or start
// fresh, put off until the next start, answered first on another phone), and the past
// seasons, read only, with the names of their own item list.
//
// The page talks to the real program for everything but the seasons: its /api/seasons
// routes are stood in for by Playwright's page.route, in seasonsStandIn alone.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { programAndBrowser, phoneAt, fixtureList, restart, eventually, screenshot, startWith, launch, openPaired, progressOnDisk } from '../lib/browser.mjs';

const ANSWERED = 'The new season was already set up, on this or another phone.';

// The PC's seasons routes as the page meets them: `pc` holds the seasons, the pending
// question and the archives by id; each request is noted in pc.asked and each answer's
// body in pc.answers. `pc.otherPhoneFirst`: another phone's answer lands just before this one's.
function seasonsStandIn(page, pc) {
  pc.asked = [];
  pc.answers = [];
  return page.route(/\/api\/seasons(\/[^?]*)?(\?.*)?$/, (route) => {
    const req = route.request();
    const where = new URL(req.url()).pathname;
    pc.asked.push(`${req.method()} ${where}`);
    const json = (status, body) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    const view = () => ({ seasons: pc.seasons, ...(pc.question ? { question: pc.question } : {}) });
    if (where === '/api/seasons') return json(200, view());
    if (where === '/api/seasons/answer' && req.method() === 'POST') {
      const body = JSON.parse(req.postData());
      pc.answers.push(body);
      if (pc.otherPhoneFirst) pc.question = null;
      if (!pc.question || body.id !== pc.question.id) return json(409, { error: ANSWERED });
      pc.question = null;
      return json(200, view());
    }
    const season = pc.archives[decodeURIComponent(where.slice('/api/seasons/'.length))];
    return season ? json(200, season) : json(404, { error: 'There is no such past season.' });
  });
}

// Season 15 as the PC archived it when season 16's list (the fixture) took over: its
// own list, whose names differ from the current one's, and two characters.
const OBTAINED_AT = Date.UTC(2026, 9, 4, 12);
const MARKUP_NOTE = 'Farm <img src=x onerror="window.hacked=1"> at #night';
const ended = () => ({
  id: '15', season: 15, seasonName: 'Season of Ash', endedAt: Date.UTC(2026, 11, 1, 12),
  characters: [{ id: '1', name: '' }, { id: '2', name: '<b>Mira</b>' }],
});
const archive = () => ({
  ...ended(),
  list: fixtureList((d) => {
    d.season = 15;
    d.seasonName = 'Season of Ash';
    d.items[0].name = 'Old Crown of Ash';
    d.items[2].name = 'Moon-Eater';
  }),
  characters: [
    {
      id: '1', name: '', items: {
        101: { state: 'obtained', obtainedAt: OBTAINED_AT, steps: { 'ash-king/summon': true, 'ash-king/kill': true } },
        103: { state: 'chasing', steps: { 'old-forge/gather': true }, note: MARKUP_NOTE },
        104: {}, // nothing kept: not shown
      },
    },
    // An id the archived list does not have keeps a row of its own.
    { id: '2', name: '<b>Mira</b>', items: { 102: { state: 'chasing' }, 999001: { state: 'obtained' } } },
  ],
});
const freshPC = () => ({
  seasons: [ended()], question: { id: 'q-16', from: 15, to: 16 }, archives: { 15: archive() },
});

// A phone with the stand-in in place before its first request, showing its first list.
async function phoneWith(run, pc) {
  const context = await run.browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'en-US', timezoneId: 'UTC' });
  await seasonsStandIn(context, pc);
  const page = await context.newPage();
  await page.goto(`${run.q.base}/#pin=${run.q.pin()}`);
  await page.locator('#count').waitFor();
  return page;
}

const question = (page) => page.locator('#season-ask section');
const toastText = (page) => page.locator('#toast').evaluate((el) => (el.hidden ? '' : el.querySelector('.msg')?.textContent ?? ''));

describe('the season question', () => {
  const run = programAndBrowser({ progress: { 101: { state: 'chasing' } } });

  test('asked once, with both seasons, and each answer sends its choice and leaves the question', async () => {
    for (const [button, keep, told] of [
      ['Keep my progress', true, 'Your progress goes on into Season 16.'],
      ['Start the new season fresh', false, 'Season 16 starts fresh. The PC kept a restore point of your progress.'],
    ]) {
      const pc = freshPC();
      const page = await phoneWith(run, pc);
      await question(page).waitFor();
      assert.equal(await question(page).count(), 1);
      assert.equal(await page.getByRole('region', { name: 'Season 15, Season of Ash has ended' }).count(), 1);
      assert.match(await question(page).textContent(), /Keep your progress in Season 16, Season of Glass, or start the new season fresh\?/);
      assert.match(await question(page).textContent(), /Either way, Season 15 stays under Past seasons\. .*restore point/);
      if (keep) await screenshot(page, 'season-question-390x844');
      // By keyboard: the answers are plain buttons in the page's order.
      await page.getByRole('button', { name: button }).focus();
      await page.keyboard.press('Enter');
      await question(page).waitFor({ state: 'detached' });
      assert.deepEqual(pc.answers, [{ id: 'q-16', keep }]);
      // The keyboard goes on from the list's heading, not from the page's start.
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'All items');
      await eventually(async () => assert.equal(await toastText(page), told));
      // The list is still there, and its way to the past seasons.
      assert.equal(await page.locator('#rows .item').count(), 4);
      await page.reload();
      await page.locator('#count').waitFor();
      await page.getByRole('button', { name: 'Past seasons' }).waitFor();
      assert.equal(await question(page).count(), 0);
      assert.deepEqual(pc.answers.length, 1);
      await page.context().close();
    }
  });

  test('"Ask me later" puts it off until the page starts again; polls do not ask again', async () => {
    const pc = freshPC();
    const page = await phoneWith(run, pc);
    await question(page).waitFor();
    await page.getByRole('button', { name: 'Ask me later' }).click();
    await question(page).waitFor({ state: 'detached' });
    assert.deepEqual(pc.answers, []);
    // A few polls later, still put off, and the seasons asked once for this list.
    const polls = [];
    page.on('response', (r) => { if (new URL(r.url()).pathname === '/api/progress') polls.push(r); });
    await eventually(() => assert.ok(polls.length >= 2), { every: 200 });
    assert.equal(await question(page).count(), 0);
    assert.deepEqual(pc.asked, ['GET /api/seasons']);
    await page.reload();
    await question(page).waitFor();
    await page.context().close();
  });

  test('answered first on another phone: the question goes quietly and the seasons are asked again', async () => {
    const pc = freshPC();
    const page = await phoneWith(run, pc);
    await question(page).waitFor();
    pc.otherPhoneFirst = true;
    // Every text the toast shows from here on, however briefly (the next poll clears an error).
    await page.evaluate(() => {
      window.toastsSeen = [];
      const el = document.getElementById('toast');
      new MutationObserver(() => { if (!el.hidden) window.toastsSeen.push(el.textContent); })
        .observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
    });
    await page.getByRole('button', { name: 'Start the new season fresh' }).click();
    await question(page).waitFor({ state: 'detached' });
    await eventually(() => assert.deepEqual(pc.asked, ['GET /api/seasons', 'POST /api/seasons/answer', 'GET /api/seasons']));
    assert.deepEqual(await page.evaluate(() => window.toastsSeen), []);
    assert.equal(await page.getByText(ANSWERED).count(), 0);
    await page.context().close();
  });

  test('at 200 % text on a 320 px phone the question fits, its answers whole', async () => {
    const pc = freshPC();
    const context = await run.browser.newContext({ viewport: { width: 320, height: 568 }, locale: 'en-US', hasTouch: true, isMobile: true });
    await seasonsStandIn(context, pc);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
    await page.goto(`${run.q.base}/#pin=${run.q.pin()}`);
    await question(page).waitFor();
    const over = await page.evaluate(() => [...document.querySelectorAll('#season-ask *')]
      .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.tagName + ' ' + el.textContent.slice(0, 30)));
    assert.deepEqual(over, []);
    await screenshot(page, 'season-question-320x568-200pct');
    await context.close();
  });
});

describe('a new list', () => {
  const run = programAndBrowser({});

  test('brings the seasons asked again, and the question the PC then has', async () => {
    const pc = { seasons: [], question: null, archives: {} };
    const page = await phoneWith(run, pc);
    await eventually(() => assert.deepEqual(pc.asked, ['GET /api/seasons']));
    assert.equal(await page.getByRole('button', { name: 'Past seasons' }).count(), 0);
    // Season 17's list at the program's next start, as the update checker would adopt it.
    Object.assign(pc, { seasons: [{ ...ended(), id: '16', season: 16, seasonName: 'Season of Glass' }], question: { id: 'q-17', from: 16, to: 17 } });
    writeFileSync(path.join(run.q.dataDir, 'items.json'), JSON.stringify(fixtureList((d) => {
      d.dataVersion = 3;
      d.season = 17;
      d.seasonName = 'Season of Salt';
    })));
    run.q = await restart(run.q);
    await page.getByRole('region', { name: 'Season 16, Season of Glass has ended' }).waitFor();
    assert.match(await question(page).textContent(), /Season 17, Season of Salt/);
    await page.getByRole('button', { name: 'Past seasons' }).waitFor();
    assert.deepEqual(pc.asked, ['GET /api/seasons', 'GET /api/seasons']);
    await page.context().close();
  });
});

describe('past seasons', () => {
  const run = programAndBrowser({});

  // Each character's heading and its rows as [name, state, steps, note, obtained].
  const shown = (page) => page.locator('.past-character').evaluateAll((els) => els.map((el) => [
    el.querySelector('h2').textContent, el.querySelector(':scope > .sub').textContent,
    [...el.querySelectorAll('.past-items > li')].map((li) => ['.name', '.pill', '.done', '.past-note', '.when']
      .map((s) => li.querySelector(s)?.textContent ?? '')),
  ]));

  test('a past season read only: names from its own list, states, steps, notes as text, dates; Back', async () => {
    const pc = { ...freshPC(), question: null };
    const page = await phoneWith(run, pc);
    await page.getByRole('button', { name: 'Past seasons' }).click();
    await page.getByRole('heading', { level: 1, name: 'Past seasons' }).waitFor();
    const entry = page.locator('.past-seasons .item');
    assert.deepEqual(await entry.locator('span').allTextContents(),
      ['Season 15, Season of Ash', 'Ended on Dec 1, 2026 · Character 1, <b>Mira</b>']);
    await entry.click();
    await page.getByRole('heading', { level: 1, name: 'Season 15, Season of Ash' }).waitFor();
    await page.locator('.past-character').first().waitFor();
    assert.deepEqual(await shown(page), [
      ['Character 1', '1 of 4 obtained · 1 chasing', [
        ['Old Crown of Ash', 'Obtained', '2 of 7 steps', '', 'Obtained on Oct 4, 2026'],
        ['Moon-Eater', 'Chasing', '1 of 5 steps', MARKUP_NOTE, ''],
      ]],
      // Item 999001 counts nowhere, as the list's own counts leave out ids it lacks.
      ['<b>Mira</b>', '0 of 4 obtained · 1 chasing', [
        ['Band of 1,000 Tides', 'Chasing', '0 of 4 steps', '', ''],
        ['Item 999001', 'Obtained', '', '', ''],
      ]],
    ]);
    assert.equal(await page.locator('#app img, #app b').count(), 0);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    // Nothing there changes anything: no field, box or state button, and no bar of tabs.
    assert.equal(await page.locator('#app input, #app select, #app textarea, #app [data-state]').count(), 0);
    assert.equal(await page.locator('#bar').isVisible(), false);
    await screenshot(page, 'past-season-390x844');

    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.getByRole('heading', { level: 1, name: 'Past seasons' }).waitFor();
    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await page.locator('#rows .item').count(), 4);
    assert.equal(await page.locator('#bar').isVisible(), true);
    // The browser's own Back and Forward take the same ways.
    await page.goForward();
    await page.getByRole('heading', { level: 1, name: 'Past seasons' }).waitFor();
    await page.goBack();
    await page.locator('#count').waitFor();
    await page.context().close();
  });

  test('a season the PC no longer has says so; no seasons, no link', async () => {
    const pc = { ...freshPC(), question: null, archives: {} };
    const page = await phoneWith(run, pc);
    await page.getByRole('button', { name: 'Past seasons' }).click();
    await page.locator('.past-seasons .item').click();
    await page.getByRole('alert').filter({ hasText: 'There is no such past season.' }).waitFor();
    await page.context().close();

    const none = await phoneWith(run, { seasons: [], question: null, archives: {} });
    await eventually(async () => assert.ok(none.context().pages().length && (await none.evaluate(() => !state.seasonsAsking && !state.seasonsDue))));
    assert.equal(await none.getByRole('button', { name: 'Past seasons' }).count(), 0);
    await none.context().close();
  });

  test('at 200 % text on a 320 px phone the past season fits', async () => {
    const pc = { ...freshPC(), question: null };
    const page = await phoneAt(run.browser, run.q, { width: 320, height: 568 }, true);
    await seasonsStandIn(page, pc);
    await page.reload();
    await page.getByRole('button', { name: 'Past seasons' }).click();
    await page.locator('.past-seasons .item').click();
    await page.locator('.past-character').first().waitFor();
    const over = await page.evaluate(() => [...document.querySelectorAll('#app *')]
      .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.tagName + ' ' + el.textContent.slice(0, 30)));
    assert.deepEqual(over, []);
    await page.locator('.past-items > li').first().scrollIntoViewIfNeeded();
    await screenshot(page, 'past-season-320x568-200pct');
    await page.context().close();
  });
});

// The whole road on the real program, with no stand-in: season 15's list in use with two
// characters' progress, then season 16's list at the next start. The PC archives the ended
// season, the phone asks, the answer starts both characters fresh, and Past seasons shows
// the archived names.
describe('a new season on the real program', () => {
  test('the PC archives season 15, the phone asks once, a fresh start empties both characters, and the past season shows its names', async () => {
    const season15 = fixtureList((d) => {
      d.season = 15;
      d.seasonName = 'Season of Ash';
      d.items[0].name = 'Old Crown of Ash';
    });
    let q = await startWith({ list: season15, progress: { 101: { state: 'obtained', note: 'kept <b>as text</b>' } } });
    const browser = await launch();
    try {
      const withPin = (opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
      const added = await q.get('/api/characters', withPin({ method: 'POST', body: JSON.stringify({ name: 'Mira' }) }));
      assert.equal(added.status, 200, added.text);
      const id = JSON.parse(added.text).character.id;
      const saved = await q.get(`/api/characters/${id}/progress`, withPin({ method: 'POST', body: JSON.stringify({ id: 102, state: 'chasing' }) }));
      assert.equal(saved.status, 200, saved.text);

      writeFileSync(path.join(q.dataDir, 'items.json'), JSON.stringify(fixtureList((d) => { d.dataVersion = 3; })));
      q = await restart(q);
      const page = await openPaired(browser, q);
      assert.equal(await page.locator('#t-obtained').textContent(), 'Obtained (1)');
      await page.getByRole('region', { name: 'Season 15, Season of Ash has ended' }).waitFor();
      const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/seasons/answer');
      await page.getByRole('button', { name: 'Start the new season fresh' }).click();
      const answer = await answered;
      assert.equal(answer.status(), 200, await answer.text());
      await eventually(async () => assert.equal(await question(page).count(), 0));
      const characterFile = path.join(q.dataDir, 'characters', id, 'progress.json');
      await eventually(() => assert.deepEqual([progressOnDisk(q), JSON.parse(readFileSync(characterFile, 'utf8'))], [{}, {}]));
      await eventually(async () => assert.equal(await page.locator('#t-obtained').textContent(), 'Obtained (0)'));

      await page.getByRole('button', { name: 'Past seasons' }).click();
      await page.locator('.past-seasons .item').click();
      await page.getByRole('heading', { level: 1, name: 'Season 15, Season of Ash' }).waitFor();
      await page.locator('.past-character').first().waitFor();
      const text = await page.locator('main').textContent();
      assert.match(text, /Old Crown of Ash/);
      assert.match(text, /Mira/);
      assert.match(text, /kept <b>as text<\/b>/);
      assert.equal(await page.locator('main b').count(), 0);
    } finally {
      await browser.close();
      await q.stop();
    }
  });
});
