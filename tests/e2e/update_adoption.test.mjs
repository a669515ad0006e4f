// The real program's update task against a local update site: a newer list adopted at
// the first check reaches /api/items and the progress view, refuses changes for a step
// that it dropped, and is chosen again at the next start; a dripping site does not stall
// the phone routes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, request, tempDir, freePort, sleep, root, waitFor } from '../lib/quillmere.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';

// The program's client must reach only this test's site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));

// A newer list with a real change: the first step of the first item's first route is
// dropped, and another item is renamed.
const [first, second] = builtin.items;
const changedSource = first.routes[0].source;
const droppedStep = `${changedSource}/${builtin.sources[changedSource].steps[0].id}`;
const keptStep = `${changedSource}/${builtin.sources[changedSource].steps[1].id}`;
const newer = structuredClone(builtin);
newer.dataVersion = 2;
newer.sources[changedSource].steps.shift();
newer.items[1].name = `${second.name} Reforged`;
const newerBytes = Buffer.from(JSON.stringify(newer, null, 1));

const logLines = (q) => q.log().split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));
const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
const view = async (q) => JSON.parse((await q.get('/api/progress', withPin(q))).text);
const postChange = (q, change) => request(q.port, withPin(q, { method: 'POST', path: '/api/progress', body: JSON.stringify(change) }));


describe('the update task of the running program', { concurrency: true }, () => {
  let site;
  before(async () => {
    site = await startUpdateSite();
    site.set('/new/version.json', { body: '{"data":2,"version":"1.1.0"}' });
    site.set('/new/items.json', { body: newerBytes });
    site.set('/drip/version.json', { drip: 100 });
  });
  after(() => site.close());

  test('a newer list is adopted at the first check, reaches the phone routes and is chosen at the next start', async () => {
    assert.notEqual(newer.items[1].name, builtin.items[1].name);
    const dataDir = tempDir();
    const base = site.url('/new');
    const spawnedAt = Date.now();
    let q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: base } });
    try {
      const before = await postChange(q, { id: first.id, step: droppedStep, done: true });
      assert.equal(before.status, 200, before.text);
      const early = await view(q);
      assert.deepEqual([early.dataVersion, early.update], [1, null]);

      await waitFor('the adoption', () => logLines(q).includes('item list updated to version 2 (season 16)'));
      const seen = site.requestsFor('/new/version.json');
      assert.equal(seen.length, 1);
      assert.ok(seen[0].arrivedAt - spawnedAt >= 7900, `the first check came ${seen[0].arrivedAt - spawnedAt} ms after start`);

      const items = await q.get('/api/items', withPin(q));
      assert.equal(items.status, 200);
      assert.ok(items.body.equals(newerBytes), '/api/items does not send the adopted list');
      const after = await view(q);
      assert.equal(after.dataVersion, 2);
      assert.deepEqual(after.update, { url: `${base}/`, version: '1.1.0' });
      // The phones are told which checked step the list dropped, by its item's name and
      // the step's old text; a renamed item is not a gone one, and nothing was added.
      assert.deepEqual(after.listChanges, {
        added: 0, from: 1, gone: 0, steps: 1, to: 2,
        goneSteps: [{ id: String(first.id), name: first.name, step: droppedStep, text: builtin.sources[changedSource].steps[0].text }],
      });

      const refused = await postChange(q, { id: first.id, step: droppedStep, done: false });
      assert.equal(refused.status, 400);
      assert.equal(refused.text, '{"error":"That item changed in an update. Reload the page."}');
      const kept = await postChange(q, { id: first.id, step: keptStep, done: true });
      assert.equal(kept.status, 200, kept.text);
      // The checker leaves saved progress alone, dropped step included.
      assert.match(readFileSync(path.join(dataDir, 'progress.json'), 'utf8'), new RegExp(`"${droppedStep}": true`));
      assert.ok(readFileSync(path.join(dataDir, 'items.json')).equals(newerBytes));
      assert.deepEqual(logLines(q).filter((l) => l.startsWith('update check: ')), []);
    } finally {
      await q.stop();
    }

    q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: `http://127.0.0.1:${await freePort()}` } });
    try {
      const items = await q.get('/api/items', withPin(q));
      assert.ok(items.body.equals(newerBytes), 'the saved list was not chosen at start');
      const v = await view(q);
      assert.deepEqual([v.dataVersion, v.update], [2, null]);
    } finally {
      await q.stop();
    }
  });

  test('while version.json drips one byte a second the phone routes answer, and the check gives up after 20 seconds', async () => {
    const q = await startQuillmere({ env: { QUILLMERE_UPDATE_URL: site.url('/drip') } });
    try {
      const [check] = await waitFor('the first check', () => site.requestsFor('/drip/version.json').length > 0 && site.requestsFor('/drip/version.json'));
      const requestedAt = check.arrivedAt;
      const pin = q.pin();
      let rounds = 0;
      let gaveUpAt;
      for (;;) {
        if (logLines(q).some((l) => l.startsWith('update check: '))) {
          gaveUpAt = Date.now();
          break;
        }
        assert.ok(Date.now() - requestedAt < 30000, 'the check did not end');
        // Well within the 20 seconds that a route held behind the check would take.
        const [ping, progress] = await Promise.all([
          q.get('/ping', { timeout: 5000 }),
          q.get('/api/progress', { headers: { 'X-Pin': pin }, timeout: 5000 }),
        ]);
        assert.equal(ping.text, 'quillmere');
        assert.equal(progress.status, 200);
        assert.equal(JSON.parse(progress.text).dataVersion, 1);
        rounds++;
        await sleep(500);
      }
      assert.ok(rounds >= 15, `only ${rounds} rounds of requests during the check`);
      assert.ok(gaveUpAt - requestedAt >= 19000, `gave up after ${gaveUpAt - requestedAt} ms`);
      const lines = logLines(q).filter((l) => l.startsWith('update check: '));
      assert.equal(lines.length, 1);
      assert.match(lines[0], /^update check: .*timed out/i);
    } finally {
      await q.stop();
    }
  });
});
