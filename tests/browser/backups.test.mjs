// The backups page on this PC: the phone page's link to it, a restore point brought back
// (and undone) while a phone watches, the checked import with its report, damaged and
// oversized files, the look at 200 % text, axe, a second character chosen on the page;
// and the new-list notice on the phone. Through the LAN, the other side: no link, and
// the page and its routes refused to that peer.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import {
  launch, startWith, openPaired, fixtureList, progressOnDisk, eventually, screenshot, via, watchPolls, bringsRev, restart,
} from '../lib/browser.mjs';
import { sleep } from '../lib/quillmere.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';

// The program's update client must reach only this file's site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const FOREIGN = 'Open this page on the PC that is running Quillmere.';
const SYNCED = 'Every phone shows a notice naming it within a few seconds.';
const CHOOSE = 'Choose the file that "Download progress" saved (its name starts with quillmere-progress).';
const NOT_PROGRESS = `That file is not a Quillmere progress file. ${CHOOSE}`;
const ITEM_LIST = `That is Quillmere's item list, not a progress file. ${CHOOSE}`;
const AHEAD = 'Dated later than this PC\'s clock: the clock was ahead when it was made, or it came from another PC.';
const EMPTY = 'No restore points yet. Quillmere makes one every hour while you play, and before every new item list, restore or import.';
// The PC's clock as the page sees it; far from UTC, half an hour off, so a time shown
// in UTC or in the wrong zone cannot pass.
const ZONE = 'Asia/Kolkata';

const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
const view = async (q) => JSON.parse((await q.get('/api/progress', withPin(q))).text);
async function post(q, change) {
  const r = await q.get('/api/progress', withPin(q, { method: 'POST', body: JSON.stringify(change) }));
  assert.equal(r.status, 200, r.text);
}
const listed = async (q) => JSON.parse((await q.get('/backups/list')).text);
const counts = ({ chasing, obtained, steps }) => ({ chasing, obtained, steps });
const tabs = (page) => page.locator('#bar button').allTextContents();
// The bar's tabs read as `want` (drawn by the page, for waitForFunction).
const tabsRead = (want) => [...document.querySelectorAll('#bar button')].map((b) => b.textContent).join('|') === want.join('|');

// Everything axe finds, of any impact.
async function violations(page) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// The backups page in a desktop window, once its first list is drawn.
async function openBackups(browser, q, { viewport = { width: 1024, height: 900 }, large = false, base = q.base } = {}) {
  const context = await browser.newContext({ viewport, locale: 'en-US', timezoneId: ZONE, acceptDownloads: true });
  const page = await context.newPage();
  if (large) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
  }
  const res = await page.goto(`${base}/backups`);
  assert.equal(res.status(), 200);
  await page.waitForFunction(() => document.getElementById('now').textContent !== 'Loading…');
  return page;
}

// The POSTs the page sends, as { path, type, body }.
function recordPagePosts(page) {
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST') posts.push({ path: new URL(r.url()).pathname, type: r.headers()['content-type'], body: r.postDataBuffer() });
  });
  return posts;
}

const chooseFile = (page, name, bytes) =>
  page.locator('#file').setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(bytes) });

// A row of the restore points by the snapshot's name.
const pointRow = (page, name) => page.locator('li.point', { has: page.locator(`[id="r-${name}"], [id="yes-${name}"]`) });
const shownTime = (ms) => new Date(ms).toLocaleString('en-US', { timeZone: ZONE });

// What sticks out of the window on the right.
const tooWide = (page) => page.evaluate(() => [...document.querySelectorAll('body *')]
  .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5)
  .map((el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${el.textContent.slice(0, 30)}"`));

// A progress with an hourly restore point of it: the first change after the interval
// (1 s here) leaves a copy of the file as it was before it.
async function withHourlyPoint(progress, change) {
  const q = await startWith({ via: 'loopback', progress, env: { QUILLMERE_SNAPSHOT_SECONDS: '1' } });
  // The interval is time on the PC's clock, which is this one: no event to wait for.
  await sleep(1200);
  await post(q, change);
  const point = await eventually(async () => {
    const p = (await listed(q)).snapshots.find((s) => s.reason === 'hourly');
    assert.ok(p, 'no hourly restore point yet');
    return p;
  });
  return { q, point };
}

if (via === 'lan') {
  describe('backups through the LAN', () => {
    let q, browser;
    before(async () => {
      q = await startWith({ progress: { 101: { state: 'chasing' } } });
      browser = await launch();
    });
    after(async () => {
      await browser?.close();
      await q?.stop();
    });

    test('a phone gets no Backups link, and every backups address answers it 403 and changes nothing', async () => {
      const page = await openPaired(browser, q);
      assert.equal(await page.getByRole('link', { name: 'Backups' }).count(), 0);
      assert.equal(await page.locator('#app').evaluate((app) => app.lastElementChild.tagName), 'FOOTER');

      const res = await page.goto(`${q.base}/backups`);
      assert.deepEqual([res.status(), res.headers()['content-type'], await res.text()], [403, 'text/plain', FOREIGN]);
      const revBefore = (await view(q)).rev;
      // The page's own origin, as the backups page would send it, does not help from here.
      const answers = await page.evaluate(async () => Promise.all([
        fetch('/backups/list'),
        fetch('/backups/download'),
        fetch('/backups/import', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: '{}' }),
        fetch('/backups/restore', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"name":"x"}' }),
        fetch('/backups/compare', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"name":"x"}' }),
      ].map((p) => p.then(async (r) => [r.status, await r.text()]))));
      assert.deepEqual(answers, Array(5).fill([403, FOREIGN]));
      assert.equal((await view(q)).rev, revBefore);
      assert.deepEqual(progressOnDisk(q), { 101: { state: 'chasing' } });
      await page.context().close();
    });

    test('the characters of the backups page are refused to a phone, with a second character too', async () => {
      const added = await q.get('/api/characters', withPin(q, { method: 'POST', body: JSON.stringify({ name: 'Rogue' }) }));
      assert.equal(added.status, 200, added.text);
      const page = await openPaired(browser, q);
      const answer = await page.evaluate(async () => {
        const r = await fetch('/backups/characters');
        return [r.status, await r.text()];
      });
      assert.deepEqual(answer, [403, FOREIGN]);
      await page.context().close();
    });
  });
} else {
  describe('backups on this PC', { concurrency: true }, () => {
    let browser;
    before(async () => { browser = await launch(); });
    after(async () => { await browser?.close(); });

    test('the phone page links to Backups at its top and right after its footer, on 127.0.0.1 and on localhost', async () => {
      const q = await startWith();
      try {
        for (const host of ['127.0.0.1', 'localhost']) {
          const base = `http://${host}:${q.port}`;
          const page = await openPaired(browser, { ...q, base });
          const after = await page.locator('footer').evaluate((f) => [f.nextElementSibling?.outerHTML, f.parentElement.lastElementChild === f.nextElementSibling]);
          assert.deepEqual(after, ['<p class="pc-only"><a href="/backups">Backups</a></p>', true], host);
          // Near the top too, beside the heading, on the first screen.
          const top = page.locator('.top').getByRole('link', { name: 'Backups' });
          assert.equal(await top.getAttribute('href'), '/backups');
          assert.ok((await top.boundingBox()).y < 100);
          await top.click();
          await page.getByRole('heading', { level: 1, name: 'Backups' }).waitFor();
          assert.equal(page.url(), `${base}/backups`);
          await page.context().close();
        }
      } finally {
        await q.stop();
      }
    });

    test('a restore point dated ahead of the PC\'s clock says so; the others do not', async () => {
      const q = await startWith({ via: 'loopback', progress: { 101: { state: 'chasing' } } });
      try {
        const dir = `${q.dataDir}/backups`;
        mkdirSync(dir, { recursive: true });
        const ahead = 'progress-20300101-120000-000-hourly.json';
        const earlier = 'progress-20200101-120000-000-hourly.json';
        for (const name of [ahead, earlier]) writeFileSync(`${dir}/${name}`, JSON.stringify({ 103: { state: 'obtained' } }));
        const page = await openBackups(browser, q);
        assert.deepEqual(await pointRow(page, ahead).locator('p.ahead').allTextContents(), [AHEAD]);
        assert.equal(await pointRow(page, earlier).locator('p.ahead').count(), 0);
        await screenshot(page, 'backups-point-ahead-1024x900');
        assert.deepEqual(await violations(page), []);
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('a restore point comes back on another phone within one poll, and the restore can be undone', async () => {
      const start = { 101: { state: 'chasing', steps: { 'ash-king/summon': true } }, 103: { state: 'obtained' } };
      const { q, point } = await withHourlyPoint(start, { id: 102, state: 'chasing' });
      try {
        assert.deepEqual(counts(point), { chasing: 1, obtained: 1, steps: 1 });
        assert.ok(readFileSync(`${q.dataDir}/backups/${point.name}`).equals(Buffer.from(JSON.stringify(start))),
          'the hourly point is not the file as it was before the change');
        await post(q, { id: 101, state: '' });
        await post(q, { id: 103, state: 'chasing' });
        const played = progressOnDisk(q); // 102 and 103 chasing, the Ash King summoned
        const phone = await openPaired(browser, q);
        const polls = watchPolls(phone);
        assert.deepEqual(await tabs(phone), ['All items', 'Chasing (2)', 'Obtained (0)']);

        const page = await openBackups(browser, q);
        const posts = recordPagePosts(page);
        assert.equal(await page.locator('#now').textContent(), '2 chasing, 0 obtained, 1 step checked.');
        const row = pointRow(page, point.name);
        assert.equal(await row.locator('p').first().textContent(), `${shownTime(point.time)} · Saved automatically`);
        assert.equal(await row.locator('p.mute').textContent(), '1 chasing, 1 obtained, 1 step checked');
        const restore = page.getByRole('button', { name: `Restore progress from ${shownTime(point.time)}` });

        // By keyboard: Restore asks first and puts the focus on the confirm; Cancel goes
        // back to Restore. Nothing is sent.
        await restore.focus();
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Replace my progress with this one');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Restore progress from ${shownTime(point.time)}`);
        assert.deepEqual(posts, []);

        await restore.click();
        await row.getByRole('button', { name: 'Replace my progress with this one' }).click();
        await page.locator('#restore-status').getByText(`Restored your progress from ${shownTime(point.time)}. ${SYNCED}`).waitFor();
        assert.deepEqual(posts.map((p) => [p.path, p.type, JSON.parse(p.body)]), [['/backups/restore', 'application/json', { name: point.name }]]);
        const restored = (await view(q)).rev;
        await polls.drawnBy(bringsRev(restored), tabsRead, ['All items', 'Chasing (1)', 'Obtained (1)'], { what: 'the restore' });
        assert.deepEqual(progressOnDisk(q), start);

        // The way back comes first, under its own heading, with what was there before.
        await page.locator('#now').getByText('1 chasing, 1 obtained, 1 step checked.').waitFor();
        assert.deepEqual((await page.locator('#points h3').allTextContents())[0], 'Undo the last restore');
        const undoRow = page.locator('#undo li.point');
        assert.match(await undoRow.locator('p').first().textContent(), / · Before a restore$/);
        assert.equal(await undoRow.locator('p.mute').textContent(), '2 chasing, 0 obtained, 1 step checked');
        await screenshot(page, 'backups-1024x900');
        assert.deepEqual(await violations(page), []);

        await undoRow.getByRole('button', { name: /^Restore progress from / }).click();
        await undoRow.getByRole('button', { name: 'Replace my progress with this one' }).click();
        const undone = await eventually(async () => {
          const { rev } = await view(q);
          assert.ok(rev > restored, 'the undo is not in yet');
          return rev;
        });
        await polls.drawnBy(bringsRev(undone), tabsRead, ['All items', 'Chasing (2)', 'Obtained (0)'], { what: 'the undone restore' });
        assert.deepEqual(progressOnDisk(q), played);
        await page.context().close();
        await phone.context().close();
      } finally {
        await q.stop();
      }
    });

    test('a second character: chosen by its name as text, its restore point and download its own', async () => {
      const firstProgress = { 101: { state: 'chasing' } };
      const q = await startWith({ via: 'loopback', progress: firstProgress });
      try {
        // With one character the page is as it always was.
        const single = await openBackups(browser, q);
        assert.equal(await single.locator('#picker').isHidden(), true);
        assert.equal(await single.locator('#download').getAttribute('href'), '/backups/download');
        await single.context().close();

        const name = '<b>Rogue</b> <img src=x>';
        const added = await q.get('/api/characters', withPin(q, { method: 'POST', body: JSON.stringify({ name }) }));
        assert.equal(added.status, 200, added.text);
        const two = `${q.dataDir}/characters/2`;
        const change = await q.get('/api/characters/2/progress', withPin(q, { method: 'POST', body: JSON.stringify({ id: 102, state: 'obtained' }) }));
        assert.equal(change.status, 200, change.text);
        const pointName = 'progress-20200101-120000-000-hourly.json';
        const pointHeld = { 103: { state: 'chasing' }, 104: { state: 'obtained' } };
        mkdirSync(`${two}/backups`, { recursive: true });
        writeFileSync(`${two}/backups/${pointName}`, JSON.stringify(pointHeld));
        // The same name in the first character's folder holds something else, so that a
        // restore of the wrong one shows.
        mkdirSync(`${q.dataDir}/backups`, { recursive: true });
        writeFileSync(`${q.dataDir}/backups/${pointName}`, JSON.stringify({ 104: { state: 'chasing' } }));
        const firstBytes = readFileSync(`${q.dataDir}/progress.json`);

        const page = await openBackups(browser, q);
        const asked = [];
        page.on('request', (r) => { const u = new URL(r.url()); if (u.pathname.startsWith('/backups/')) asked.push(u.pathname + u.search); });
        const picker = page.getByLabel('Character', { exact: true });
        assert.deepEqual(await picker.locator('option').allTextContents(), ['Character 1', name]);
        assert.equal(await page.locator('#now-title').textContent(), 'Progress of Character 1 now');
        await picker.selectOption({ label: name });
        await page.locator('#now').getByText('0 chasing, 1 obtained, 0 steps checked.').waitFor();
        // Shown as text: no element came of the name.
        assert.equal(await page.locator('main img, main b:text-is("Rogue")').count(), 0);
        assert.deepEqual(await page.locator('h2').allTextContents(),
          [`Progress of ${name} now`, `Import a progress file for ${name}`, `Restore points of ${name}`]);

        const row = pointRow(page, pointName);
        assert.equal(await row.locator('p.mute').textContent(), '1 chasing, 1 obtained, 0 steps checked');
        await row.getByRole('button', { name: /^Restore progress from / }).click();
        assert.equal(await row.locator('p').filter({ hasText: 'Replace ' }).textContent(),
          `Replace the progress of ${name} now with this restore point? Quillmere keeps a restore point of it first.`);
        await screenshot(page, 'backups-second-character-1024x900');
        assert.deepEqual(await violations(page), []);
        await row.getByRole('button', { name: 'Replace my progress with this one' }).click();
        const point = (await listed(q)).snapshots.find((s) => s.name === pointName);
        await page.locator('#restore-status').getByText(`Restored the progress of ${name} from ${shownTime(point.time)}. ${SYNCED}`).waitFor();
        assert.deepEqual(JSON.parse(readFileSync(`${two}/progress.json`, 'utf8')), pointHeld);
        assert.ok(readFileSync(`${q.dataDir}/progress.json`).equals(firstBytes), 'the first character\'s file changed');
        assert.ok(asked.includes('/backups/list?character=2') && asked.includes('/backups/restore?character=2'), asked.join(' '));

        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download progress' }).click()]);
        assert.match(download.suggestedFilename(), /^quillmere-progress-character-2-\d{4}-\d\d-\d\d\.json$/);
        assert.ok(readFileSync(await download.path()).equals(readFileSync(`${two}/progress.json`)));
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('the page leads back to the tracker and to the pairing page', async () => {
      const q = await startWith({ via: 'loopback' });
      try {
        for (const [name, path] of [['‹ Tracker', '/'], ['Connect a phone', '/connect']]) {
          const page = await openBackups(browser, q);
          const link = page.getByRole('link', { name, exact: true });
          // Near the top: above the page's heading, on the first screen.
          const [linkTop, h1Top] = await Promise.all([link, page.locator('h1')].map((l) => l.evaluate((e) => e.getBoundingClientRect().top)));
          assert.ok(linkTop < h1Top, `${name} is below the heading`);
          const [res] = await Promise.all([page.waitForNavigation(), link.click()]);
          assert.equal(res.status(), 200, name);
          assert.equal(new URL(page.url()).pathname, path, name);
          await page.context().close();
        }
      } finally {
        await q.stop();
      }
    });

    test('what a restore point would change from now, by name, with unknown entries named as such', async () => {
      const now = { 101: { state: 'obtained', steps: { 'ash-king/summon': true, 'ash-king/kill': true } }, 103: { state: 'chasing' } };
      const q = await startWith({ via: 'loopback', progress: now });
      try {
        // Two restore points of yesterday, written as the program names them: one that
        // differs, one just like now.
        const day = Math.floor(Date.now() / 86400000) * 86400000 - 86400000;
        const named = (ms) => `progress-${new Date(ms).toISOString().replace(/[-:]/g, '').replace('T', '-').replace('.', '-').replace('Z', '')}-hourly.json`;
        const other = { 101: { state: 'chasing', steps: { 'ash-king/summon': true } }, 103: { state: 'chasing' }, 999001: { state: 'obtained' } };
        mkdirSync(`${q.dataDir}/backups`, { recursive: true });
        writeFileSync(`${q.dataDir}/backups/${named(day + 3600000)}`, JSON.stringify(other));
        writeFileSync(`${q.dataDir}/backups/${named(day + 7200000)}`, JSON.stringify(now));
        const page = await openBackups(browser, q);
        const posts = recordPagePosts(page);
        const differs = pointRow(page, named(day + 3600000));
        const same = pointRow(page, named(day + 7200000));
        assert.equal(await differs.locator('p.mute').textContent(), '2 chasing, 0 obtained, 1 step checked · 1 entry not in this item list');

        const ask = differs.getByRole('button', { name: /^What would change/ });
        assert.equal(await ask.getAttribute('aria-expanded'), 'false');
        await ask.click();
        const shown = differs.locator('.changes');
        await shown.locator('li').first().waitFor();
        assert.deepEqual(await shown.locator('p, li').allTextContents(), [
          'Restoring it would change 2 items:',
          'Crown of Élan: Obtained now, Chasing in this copy; 2 of 7 steps checked now, 1 in this copy',
          'not in this item list (id 999001): Not marked now, Obtained in this copy',
        ]);
        assert.equal(await ask.getAttribute('aria-expanded'), 'true');
        assert.equal(await ask.getAttribute('aria-controls'), await shown.getAttribute('id'));
        await same.getByRole('button', { name: /^What would change/ }).click();
        await same.locator('.changes').getByText('This copy is the same as your progress now.').waitFor();
        await differs.scrollIntoViewIfNeeded();
        await screenshot(page, 'backups-compare-1024x900');
        assert.deepEqual(await violations(page), []);
        // Asking changed nothing; a second click hides it again.
        assert.deepEqual(posts.map((p) => [p.path, JSON.parse(p.body).name]),
          [['/backups/compare', named(day + 3600000)], ['/backups/compare', named(day + 7200000)]]);
        assert.deepEqual(progressOnDisk(q), now);
        await ask.click();
        assert.equal(await shown.count(), 0);
        assert.equal(await ask.getAttribute('aria-expanded'), 'false');
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('an entry of a past season is named from its archived list, in a comparison and an import', async () => {
      const now = { 101: { state: 'obtained' } };
      let q = await startWith({ via: 'loopback', progress: now });
      try {
        // Season 15 as the program archives it, with an item that Season 16's list lacks;
        // read at start, as the program reads its archives.
        const past = fixtureList((d) => {
          d.season = 15;
          d.dataVersion = 1;
          d.items.push({ ...d.items[0], id: 999001, name: 'Lantern of <b>Old</b> Tides' });
          return d;
        });
        const archive = `${q.dataDir}/seasons/15`;
        mkdirSync(archive, { recursive: true });
        writeFileSync(`${archive}/items.json`, JSON.stringify(past));
        writeFileSync(`${archive}/progress-1.json`, JSON.stringify({ 999001: { state: 'obtained' } }));
        writeFileSync(`${archive}/season.json`, JSON.stringify({ characters: [{ id: '1', name: '' }], endedAt: 1, id: '15', season: 15, seasonName: 'Season of Ash' }));
        const day = Math.floor(Date.now() / 86400000) * 86400000 - 86400000;
        const name = `progress-${new Date(day + 3600000).toISOString().replace(/[-:]/g, '').replace('T', '-').replace('.', '-').replace('Z', '')}-hourly.json`;
        mkdirSync(`${q.dataDir}/backups`, { recursive: true });
        writeFileSync(`${q.dataDir}/backups/${name}`, JSON.stringify({ ...now, 999001: { state: 'obtained' }, 999002: { state: 'chasing' } }));
        q = await restart(q);

        const page = await openBackups(browser, q);
        const row = pointRow(page, name);
        await row.getByRole('button', { name: /^What would change/ }).click();
        const shown = row.locator('.changes');
        await shown.locator('li').first().waitFor();
        assert.deepEqual(await shown.locator('p, li').allTextContents(), [
          'Restoring it would change 2 items:',
          'Lantern of <b>Old</b> Tides (Season 15, not in this item list): Not marked now, Obtained in this copy',
          'not in this item list (id 999002): Not marked now, Chasing in this copy',
        ]);
        assert.equal(await shown.locator('b').count(), 0);
        await screenshot(page, 'backups-compare-past-season-1024x900');

        await chooseFile(page, 'progress.json', JSON.stringify({ 999001: { state: 'chasing' } }));
        const report = page.locator('#import-report');
        await report.waitFor();
        assert.deepEqual(await report.locator('li').allTextContents(), ['Lantern of <b>Old</b> Tides (Season 15, not in this item list)']);
        await report.scrollIntoViewIfNeeded();
        await screenshot(page, 'backups-import-past-season-1024x900');
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('an import shows what the file holds and what the list does not know, and changes only on confirm', async () => {
      const q = await startWith({ via: 'loopback', progress: { 102: { state: 'obtained' } } });
      try {
        const file = {
          77: { state: 'chasing' }, // no such item
          101: { note: 'drops on hard mode #farm', obtainedAt: 1767225600123, state: 'obtained', steps: { 'ash-king/kill': true } },
          104: { note: '<b>x</b>', state: 'chasing', steps: { 'old-forge/gather': true, 'tide-rift/enter': true } }, // not one of its routes
        };
        const bytes = JSON.stringify(file, null, 2);
        const phone = await openPaired(browser, q);
        const polls = watchPolls(phone);
        const page = await openBackups(browser, q);
        const posts = recordPagePosts(page);

        // Cancelled: nothing goes further than the check.
        await chooseFile(page, 'progress.json', bytes);
        await page.locator('#import-report').waitFor();
        await page.getByRole('button', { name: 'Cancel' }).click();
        assert.equal(await page.locator('#import-report').count(), 0);
        assert.equal(await page.locator('#import-status').textContent(), 'Import cancelled. Nothing was changed.');

        const rev = (await view(q)).rev;
        await chooseFile(page, 'my-progress.json', bytes);
        const report = page.locator('#import-report');
        await report.waitFor();
        assert.equal(await page.locator('#import-status').textContent(), 'Checked my-progress.json. Nothing changes until you confirm below.');
        assert.deepEqual(await report.locator('h3, p, li').allTextContents(), [
          'What is in my-progress.json',
          "Progress for 3 items: 1 chasing, 1 obtained, 2 steps checked · 2 notes, 1 obtained date · 1 entry not in this item list · 1 checked step not in its item's routes.",
          '1 entry is not in this item list:',
          'not in this item list (id 77)',
          "1 checked step is not in its item's routes:",
          'Sword of Mirth: a step not in its routes (tide-rift/enter)',
          'These are kept in your progress as they are, not dropped.',
          'Importing replaces all of your progress now (0 chasing, 1 obtained, 0 steps checked). Quillmere keeps a restore point of it first.',
        ]);
        await report.scrollIntoViewIfNeeded();
        await screenshot(page, 'backups-import-report-1024x900');
        assert.deepEqual(await violations(page), []);
        assert.deepEqual(posts.map((p) => p.path), ['/backups/check', '/backups/check']);
        assert.equal((await view(q)).rev, rev);
        assert.deepEqual(progressOnDisk(q), { 102: { state: 'obtained' } });

        await page.getByRole('button', { name: 'Replace my progress with this file' }).click();
        await page.locator('#import-status').getByText(`Imported my-progress.json. ${SYNCED}`).waitFor();
        assert.equal(await page.locator('#import-report').count(), 0);
        const imported = posts.at(-1);
        assert.deepEqual([imported.path, imported.type], ['/backups/import', 'application/octet-stream']);
        assert.ok(imported.body.equals(Buffer.from(bytes)), 'the import did not send the checked bytes');
        // Everything in the file is kept, what the list does not know included.
        assert.deepEqual(progressOnDisk(q), file);
        assert.equal((await view(q)).rev, rev + 1);
        await polls.drawnBy(bringsRev(rev + 1), tabsRead, ['All items', 'Chasing (1)', 'Obtained (1)'], { what: 'the import' });
        // The PC counts what the phone counts, and says what it leaves out.
        assert.equal(await page.locator('#now').textContent(),
          "1 chasing, 1 obtained, 2 steps checked · 1 entry not in this item list · 1 checked step not in its item's routes.");
        assert.equal((await page.locator('#points h3').allTextContents())[0], 'Undo the last import');
        assert.equal(await page.locator('#undo p.mute').textContent(), '0 chasing, 1 obtained, 0 steps checked');
        await page.context().close();
        await phone.context().close();
      } finally {
        await q.stop();
      }
    });

    test('a damaged or oversized file shows the PC\'s reason and changes nothing; 4 MiB is still read', async () => {
      const start = { 103: { state: 'obtained' } };
      const q = await startWith({ via: 'loopback', progress: start });
      try {
        const page = await openBackups(browser, q);
        const rev = (await view(q)).rev;
        const limit = 4 * 1024 * 1024;
        const padded = (size) => { const tail = '"101":{"state":"chasing"}}'; return '{' + ' '.repeat(size - 1 - tail.length) + tail; };
        // The player's words, and whether the parser's words follow in small print.
        const cases = [
          ['the item list', JSON.stringify(fixtureList(), null, 1), ITEM_LIST, true],
          ['not JSON', '{"101": {"state": "chasing"}', NOT_PROGRESS, true],
          ['a list, not an object', '[{"state": "chasing"}]', NOT_PROGRESS, true],
          ['null', 'null', NOT_PROGRESS, true],
          ['a state that is a number', '{"101": {"state": 5}}', NOT_PROGRESS, true],
          ['a step that is not true or false', '{"101": {"steps": {"ash-king/kill": "yes"}}}', NOT_PROGRESS, true],
          ['one byte over 4 MiB', padded(limit + 1), 'That file is too large to be a progress file.', false],
        ];
        for (const [what, bytes, text, detailed] of cases) {
          await chooseFile(page, 'broken.json', bytes);
          await page.locator('#import-status.bad').waitFor();
          assert.equal(await page.locator('#import-status').textContent(), text, what);
          assert.equal(await page.locator('#import-report').count(), 0, what);
          const detail = page.locator('#import-detail');
          const [said, size] = await detail.evaluate((d) => [d.textContent, parseFloat(getComputedStyle(d).fontSize)]);
          assert.equal(said.length > 0, detailed, `${what}: "${said}"`);
          if (detailed) assert.ok(size < 16, `${what}: the detail is not small print (${size} px)`);
          if (what === 'the item list') {
            // The parser's own message, as the PC gave it, under the player's words.
            assert.match(said, /cannot|expected|number|object/i, said);
            await screenshot(page, 'backups-wrong-file-1024x900');
          }
        }
        assert.equal((await view(q)).rev, rev);
        assert.deepEqual(progressOnDisk(q), start);

        await chooseFile(page, 'big.json', padded(limit));
        await page.locator('#import-report, #import-status.bad').first().waitFor();
        assert.equal(await page.locator('#import-status.bad').count(), 0, await page.locator('#import-status').textContent());
        assert.equal(await page.locator('#import-report p').first().textContent(), 'Progress for 1 item: 1 chasing, 0 obtained, 0 steps checked.');
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('at 200 % text in a narrow window nothing sticks out; the download is the progress file', async () => {
      const start = { 101: { state: 'chasing', steps: { 'ash-king/summon': true } } };
      const { q, point } = await withHourlyPoint(start, { id: 103, state: 'obtained' });
      try {
        const page = await openBackups(browser, q, { viewport: { width: 320, height: 568 }, large: true });
        assert.equal(await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize)), 34);
        await chooseFile(page, 'progress.json', JSON.stringify({ 77: {}, 104: { steps: { 'ash-king/kill': true } } }));
        await page.locator('#import-report').waitFor();
        await pointRow(page, point.name).getByRole('button', { name: /^Restore progress from / }).click();
        assert.deepEqual(await tooWide(page), []);
        await screenshot(page, 'backups-large-text-320x568');
        assert.deepEqual(await violations(page), []);

        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download progress' }).click()]);
        const d = new Date();
        const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
        assert.equal(download.suggestedFilename(), `quillmere-progress-${day}.json`);
        assert.ok(readFileSync(await download.path()).equals(readFileSync(`${q.dataDir}/progress.json`)));
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('with no restore points the page says how they come', async () => {
      // The built-in list and no progress: nothing has been replaced or changed yet.
      const q = await startWith({ via: 'loopback', list: null });
      try {
        const page = await openBackups(browser, q);
        assert.equal(await page.locator('#points').textContent(), EMPTY);
        assert.equal(await page.locator('#now').textContent(), '0 chasing, 0 obtained, 0 steps checked.');
        assert.deepEqual(await violations(page), []);
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('another page in this PC\'s browser cannot import', async () => {
      const q = await startWith({ via: 'loopback', progress: { 103: { state: 'obtained' } } });
      try {
        // The phone page on localhost is another origin than 127.0.0.1.
        const page = await openPaired(browser, { ...q, base: `http://localhost:${q.port}` });
        const [answer] = await Promise.all([
          page.waitForResponse((r) => r.url().endsWith('/backups/import')),
          page.evaluate((port) => fetch(`http://127.0.0.1:${port}/backups/import`, { method: 'POST', mode: 'no-cors', body: '{}' }), q.port),
        ]);
        // Refused by the PC, not only hidden from the other page by the browser.
        assert.equal(answer.status(), 403);
        assert.deepEqual(progressOnDisk(q), { 103: { state: 'obtained' } });
        await page.context().close();
      } finally {
        await q.stop();
      }
    });

    test('the new-list notice: counts of what the adopted list changed, dismissed for good on this phone', async () => {
      // The adopted list: two items added, an obtained item dropped, and the Old Forge's
      // last step dropped, which two items had checked.
      const next = fixtureList((d) => {
        d.dataVersion = 3;
        d.sources['old-forge'].steps.pop();
        const sword = d.items.find((it) => it.id === 104);
        d.items = d.items.filter((it) => it.id !== 103);
        d.items.push({ ...sword, id: 105, name: 'Sword of Gloom' }, { ...sword, id: 106, name: 'Sword of Dusk' });
      });
      const site = await startUpdateSite();
      site.set('/list/version.json', { body: '{"data":3,"version":"0.0.1"}' });
      site.set('/list/items.json', { body: JSON.stringify(next) });
      const progress = {
        101: { state: 'chasing', steps: { 'old-forge/temper': true, 'ash-king/summon': true } },
        103: { state: 'obtained' },
        104: { steps: { 'old-forge/temper': true } },
      };
      const q = await startWith({ via: 'loopback', progress, env: { QUILLMERE_UPDATE_URL: site.url('/list') } });
      try {
        const page = await openPaired(browser, q);
        const polls = watchPolls(page);
        const notice = page.locator('#list-changes');
        const text = 'The item list was updated: 2 new items, 1 item with your progress is no longer in it, 2 checked steps are no longer in it.';
        const changesTo = (to) => async (r) => { try { return (await r?.json())?.listChanges?.to === to; } catch { return false; } };
        const noticeReads = (t) => document.querySelector('#list-changes summary')?.textContent === t;
        // The first check is 8 s after the start; the poll after it shows the notice.
        await polls.drawnBy(changesTo(3), noticeReads, text, { what: 'the new-list notice', timeout: 60000 });
        assert.deepEqual((await view(q)).listChanges, {
          added: 2, addedIds: [105, 106], from: 2, gone: 1, goneItems: [{ id: '103', name: 'Star-Eater' }],
          goneSteps: [
            { id: '101', name: 'Crown of Élan', step: 'old-forge/temper', text: 'Temper the blade' },
            { id: '104', name: 'Sword of Mirth', step: 'old-forge/temper', text: 'Temper the blade' },
          ],
          steps: 2, to: 3,
        });
        assert.ok(q.log().includes('item list 2 replaced by 3: 2 items added, 1 items gone that have progress, 2 checked steps no longer in the list'), q.log());
        // Above the search.
        assert.deepEqual(await page.locator('#app > .notice, #app > .find').evaluateAll((els) => els.map((e) => e.id || e.className)),
          ['list-changes', 'find']);

        await notice.getByRole('button', { name: 'Dismiss' }).click();
        assert.equal(await notice.count(), 0);
        await page.reload();
        await page.locator('#count').waitFor();
        await page.waitForResponse('**/api/progress');
        assert.equal(await notice.count(), 0);

        // The next list's notice shows again on the same phone.
        const reloaded = watchPolls(page);
        await page.route('**/api/progress', async (route) => {
          const response = await route.fetch();
          const json = await response.json();
          await route.fulfill({ response, json: { ...json, rev: json.rev + 1, listChanges: { added: 0, from: 3, gone: 0, steps: 1, to: 4 } } });
        });
        await reloaded.drawnBy(changesTo(4), noticeReads, 'The item list was updated: 1 checked step is no longer in it.',
          { what: 'the next list\'s notice' });
        await page.context().close();
      } finally {
        await q.stop();
        await site.close();
      }
    });

    test('the notice\'s sentence, case by case', async () => {
      const q = await startWith({ via: 'loopback' });
      try {
        const page = await openPaired(browser, q);
        const cases = [
          [{ added: 1, gone: 0, steps: 0 }, 'The item list was updated: 1 new item.'],
          [{ added: 0, gone: 1, steps: 0 }, 'The item list was updated: 1 item with your progress is no longer in it.'],
          [{ added: 0, gone: 3, steps: 1 }, 'The item list was updated: 3 items with your progress are no longer in it, 1 checked step is no longer in it.'],
          [{ added: 12, gone: 0, steps: 2 }, 'The item list was updated: 12 new items, 2 checked steps are no longer in it.'],
          [{ added: 0, gone: 0, steps: 0 }, 'The item list was updated.'],
        ];
        for (const [c, text] of cases) assert.equal(await page.evaluate((x) => listChangesText(x), c), text);
        await page.context().close();
      } finally {
        await q.stop();
      }
    });
  });
}
