// Past seasons against the real program: a list of another season, from the update site
// or found at start, archives every character's progress with the old list before it
// takes over; the question that follows, kept or started fresh, answered once; at most 20
// archives; a full disk during the archive; the PIN on every route.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, existsSync, appendFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startQuillmere, request, tempDir, root, waitFor } from '../lib/quillmere.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';

// The program's client must reach only this test's update site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const builtinBytes = readFileSync(path.join(root, 'assets/items.json'));
const builtin = JSON.parse(builtinBytes);
const [first, second, third] = builtin.items;
// The next season: its own number and name, and without the third item.
const next = structuredClone(builtin);
next.dataVersion = 2;
next.season = builtin.season + 1;
next.seasonName = 'Season of the Hollow Bell';
next.items = next.items.filter((i) => i.id !== third.id);
const nextBytes = Buffer.from(JSON.stringify(next, null, 1));
const stepOf = (item) => `${item.routes[0].source}/${builtin.sources[item.routes[0].source].steps[0].id}`;

const error = (text) => JSON.stringify({ error: text });
const answered = error('The new season was already set up, on this or another phone.');
const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
const api = (q, method, p, body) =>
  request(q.port, withPin(q, { method, path: p, body: body === undefined ? undefined : JSON.stringify(body) }));
const json = async (q, p) => {
  const r = await api(q, 'GET', p);
  assert.equal(r.status, 200, r.text);
  return JSON.parse(r.text);
};
const progressPath = (id) => (id === '1' ? '/api/progress' : `/api/characters/${id}/progress`);
const change = async (q, id, body) => {
  const r = await api(q, 'POST', progressPath(id), body);
  assert.equal(r.status, 200, r.text);
  return JSON.parse(r.text);
};
const fileOf = (dataDir, id) => (id === '1' ? path.join(dataDir, 'progress.json') : path.join(dataDir, 'characters', id, 'progress.json'));
const backupsOf = (dataDir, id) => (id === '1' ? path.join(dataDir, 'backups') : path.join(dataDir, 'characters', id, 'backups'));
const copies = (dataDir, id, reason) => {
  try {
    return readdirSync(backupsOf(dataDir, id)).filter((n) => n.endsWith(`-${reason}.json`));
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
};
const logLines = (q) => q.log().split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));
const adopted = `item list updated to version 2 (season ${next.season})`;

// Two characters with progress: the first obtains the first and the dropped third item,
// "Bryn" chases the second with a note and a step.
async function playBoth(q) {
  const added = await api(q, 'POST', '/api/characters', { name: 'Bryn' });
  assert.equal(added.status, 200, added.text);
  await change(q, '1', { id: first.id, state: 'obtained' });
  await change(q, '1', { id: third.id, state: 'obtained' });
  await change(q, '2', { id: second.id, state: 'chasing' });
  await change(q, '2', { id: second.id, note: 'ask at the ferry' });
  return change(q, '2', { id: second.id, step: stepOf(second), done: true });
}

// A first run on the built-in list, played by both characters, then a second start with
// the next season's list in the data folder: it is archived at start.
async function seasonChangedAtStart(dataDir) {
  let q = await startQuillmere({ dataDir });
  try {
    await playBoth(q);
  } finally {
    await q.stop();
  }
  writeFileSync(path.join(dataDir, 'items.json'), nextBytes);
  return startQuillmere({ dataDir });
}

describe('past seasons', { concurrency: true }, () => {
  let site;
  before(async () => {
    site = await startUpdateSite();
    site.set('/next/version.json', { body: '{"data":2,"version":"1.0.0"}' });
    site.set('/next/items.json', { body: nextBytes });
  });
  after(() => site.close());

  test('a new season from the update site is archived with both characters and the old list before it takes over; kept, it is answered once', async () => {
    const dataDir = tempDir();
    const q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: site.url('/next') } });
    try {
      assert.deepEqual(await json(q, '/api/seasons'), { seasons: [] });
      await playBoth(q);
      const before1 = await json(q, '/api/progress');
      const before2 = await json(q, '/api/characters/2/progress');
      const file1 = readFileSync(fileOf(dataDir, '1'), 'utf8');
      const file2 = readFileSync(fileOf(dataDir, '2'), 'utf8');

      await waitFor('the adoption', () => logLines(q).includes(adopted), 40000);
      const lines = logLines(q);
      const archivedAt = lines.indexOf(`Season ${builtin.season} archived as seasons/${builtin.season} with 2 characters`);
      assert.ok(archivedAt >= 0 && archivedAt < lines.indexOf(adopted), lines.join('\n'));

      const listed = await json(q, '/api/seasons');
      assert.equal(typeof listed.seasons[0]?.endedAt, 'number');
      const id = String(builtin.season);
      assert.deepEqual(listed, {
        seasons: [{
          id, season: builtin.season, seasonName: builtin.seasonName, endedAt: listed.seasons[0].endedAt,
          characters: [{ id: '1', name: '' }, { id: '2', name: 'Bryn' }],
        }],
        question: { id, from: builtin.season, to: next.season },
      });
      // The files as they were, and the list that named their items, not the new one.
      const archive = path.join(dataDir, 'seasons', id);
      assert.ok(readFileSync(path.join(archive, 'items.json')).equals(builtinBytes));
      assert.equal(readFileSync(path.join(archive, 'progress-1.json'), 'utf8'), file1);
      assert.equal(readFileSync(path.join(archive, 'progress-2.json'), 'utf8'), file2);
      assert.deepEqual(readFileSync(path.join(archive, 'characters.json'), 'utf8'), readFileSync(path.join(dataDir, 'characters.json'), 'utf8'));

      const past = await json(q, `/api/seasons/${id}`);
      assert.deepEqual(past, {
        id, season: builtin.season, seasonName: builtin.seasonName, endedAt: listed.seasons[0].endedAt,
        list: builtin,
        characters: [{ id: '1', name: '', items: before1.items }, { id: '2', name: 'Bryn', items: before2.items }],
      });
      assert.equal((await api(q, 'GET', '/api/seasons/15')).text, error('There is no such past season.'));

      // Only the pending question takes an answer.
      const wrong = await api(q, 'POST', '/api/seasons/answer', { id: '15', keep: true });
      assert.deepEqual([wrong.status, wrong.text], [409, answered]);
      const kept = await api(q, 'POST', '/api/seasons/answer', { id, keep: true });
      assert.equal(kept.status, 200, kept.text);
      assert.deepEqual(JSON.parse(kept.text), { seasons: listed.seasons });
      for (const keep of [false, true]) {
        const again = await api(q, 'POST', '/api/seasons/answer', { id, keep });
        assert.deepEqual([again.status, again.text], [409, answered]);
      }
      // Kept: both characters' progress as it was, in the new season.
      assert.equal(readFileSync(fileOf(dataDir, '1'), 'utf8'), file1);
      assert.equal(readFileSync(fileOf(dataDir, '2'), 'utf8'), file2);
      const after2 = await json(q, '/api/characters/2/progress');
      assert.deepEqual([after2.items, after2.rev, after2.dataVersion], [before2.items, before2.rev, 2]);
      assert.deepEqual(await json(q, '/api/seasons'), { seasons: listed.seasons });
    } finally {
      await q.stop();
    }
  });

  test('started fresh: restore points first, then every character empty, the archive kept, and no question at the next start', async () => {
    const dataDir = tempDir();
    let q = await seasonChangedAtStart(dataDir);
    try {
      const id = String(builtin.season);
      const file1 = readFileSync(fileOf(dataDir, '1'), 'utf8');
      const file2 = readFileSync(fileOf(dataDir, '2'), 'utf8');
      const rev2 = (await json(q, '/api/characters/2/progress')).rev;
      const listed = await json(q, '/api/seasons');
      assert.deepEqual(listed.question, { id, from: builtin.season, to: next.season });
      assert.deepEqual(listed.seasons.map((s) => [s.id, s.characters.length]), [[id, 2]]);
      assert.deepEqual([copies(dataDir, '1', 'season'), copies(dataDir, '2', 'season')], [[], []]);

      const fresh = await api(q, 'POST', '/api/seasons/answer', { id, keep: false });
      assert.equal(fresh.status, 200, fresh.text);
      assert.deepEqual(JSON.parse(fresh.text), { seasons: listed.seasons });
      for (const [who, before] of [['1', file1], ['2', file2]]) {
        assert.equal(readFileSync(fileOf(dataDir, who), 'utf8'), '{}', `character ${who}'s file`);
        const points = copies(dataDir, who, 'season');
        assert.ok(points.length >= 1, `character ${who} has no restore point`);
        for (const p of points) assert.equal(readFileSync(path.join(backupsOf(dataDir, who), p), 'utf8'), before);
      }
      const view2 = await json(q, '/api/characters/2/progress');
      assert.deepEqual(view2.items, {});
      assert.ok(view2.rev > rev2);
      const again = await api(q, 'POST', '/api/seasons/answer', { id, keep: true });
      assert.deepEqual([again.status, again.text], [409, answered]);
      assert.equal(readFileSync(fileOf(dataDir, '1'), 'utf8'), '{}');
      // The ended season stays as it was.
      const past = await json(q, `/api/seasons/${id}`);
      assert.equal(past.characters[1].items[second.id].note, 'ask at the ferry');
      assert.equal(past.characters[0].items[third.id].state, 'obtained');
    } finally {
      await q.stop();
    }
    q = await startQuillmere({ dataDir });
    try {
      assert.deepEqual((await json(q, '/api/seasons')).seasons.map((s) => s.id), [String(builtin.season)]);
      assert.equal((await json(q, '/api/seasons')).question, undefined);
      assert.equal(logLines(q).filter((l) => / archived as /.test(l)).length, 1);
    } finally {
      await q.stop();
    }
  });

  test('a start archives the list that the last run used when no other copy of it is left', async () => {
    const dataDir = tempDir();
    writeFileSync(path.join(dataDir, 'items.json'), nextBytes);
    let q = await startQuillmere({ dataDir });
    try {
      await change(q, '1', { id: first.id, state: 'chasing' });
    } finally {
      await q.stop();
    }
    // A list of the season after, put in by hand over the one that was in use.
    const later = { ...next, dataVersion: 3, season: next.season + 1 };
    writeFileSync(path.join(dataDir, 'items.json'), JSON.stringify(later));
    q = await startQuillmere({ dataDir });
    try {
      const id = String(next.season);
      assert.deepEqual((await json(q, '/api/seasons')).question, { id, from: next.season, to: later.season });
      assert.ok(readFileSync(path.join(dataDir, 'seasons', id, 'items.json')).equals(nextBytes));
      const past = await json(q, `/api/seasons/${id}`);
      assert.deepEqual([past.seasonName, past.list.dataVersion], [next.seasonName, 2]);
    } finally {
      await q.stop();
    }
  });

  test('at the 21st archive the oldest is removed, and logged', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir });
    await q.stop();
    // Twenty archives of earlier seasons, ended a day apart; "16" among them, so the
    // season that ends now is archived as "16-2".
    for (let n = 1; n <= 20; n++) {
      const dir = path.join(dataDir, 'seasons', String(n));
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, 'progress-1.json'), '{}');
      writeFileSync(path.join(dir, 'season.json'), JSON.stringify({
        characters: [{ id: '1', name: '' }], endedAt: n * 86400000, id: String(n), season: n, seasonName: `Season ${n}`,
      }));
    }
    writeFileSync(path.join(dataDir, 'items.json'), nextBytes);
    q = await startQuillmere({ dataDir });
    try {
      const listed = await json(q, '/api/seasons');
      const ids = listed.seasons.map((s) => s.id);
      assert.deepEqual(ids, ['16-2', ...Array.from({ length: 19 }, (_, i) => String(20 - i))]);
      assert.deepEqual(listed.question, { id: '16-2', from: builtin.season, to: next.season });
      assert.equal(existsSync(path.join(dataDir, 'seasons', '1')), false);
      assert.equal((await api(q, 'GET', '/api/seasons/1')).status, 404);
      assert.equal(logLines(q).filter((l) => l === 'past season 1 (Season 1) removed: Quillmere keeps the newest 20').length, 1);
    } finally {
      await q.stop();
    }
  });

  test('a full disk during the archive: the new list is adopted, saves work, one line is logged and nothing is asked', async (t) => {
    const dataDir = tempDir();
    const seasons = path.join(dataDir, 'seasons');
    mkdirSync(seasons);
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', seasons]);
    } catch (e) {
      t.skip(`cannot be made here: ${e.message}`);
      return;
    }
    let q;
    try {
      q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: site.url('/next') } });
      await playBoth(q);
      // The record of the season in use, with its copy of the list, is written at start;
      // the archive after it finds the disk full.
      assert.ok(readFileSync(path.join(seasons, 'in-use-list.json')).equals(builtinBytes));
      const chunk = Buffer.alloc(4096, 120);
      try { for (;;) appendFileSync(path.join(seasons, 'filler'), chunk); } catch (e) { if (e.code !== 'ENOSPC') throw e; }

      await waitFor('the adoption', () => logLines(q).includes(adopted), 40000);
      const failed = logLines(q).filter((l) => l.startsWith('could not archive'));
      assert.equal(failed.length, 1, logLines(q).join('\n'));
      assert.match(failed[0], new RegExp(`^could not archive Season ${builtin.season}: .*No space left on device`));
      assert.deepEqual(await json(q, '/api/seasons'), { seasons: [] });
      // No half archive left behind to be taken for one.
      assert.deepEqual(readdirSync(seasons, { withFileTypes: true }).filter((e) => e.isDirectory()), []);
      const items = await api(q, 'GET', '/api/items');
      assert.ok(items.body.equals(nextBytes), 'the new list was not adopted');
      const saved = await change(q, '2', { id: first.id, state: 'obtained' });
      assert.equal(saved.dataVersion, 2);
      assert.match(readFileSync(fileOf(dataDir, '2'), 'utf8'), new RegExp(`"${first.id}"`));
      const answer = await api(q, 'POST', '/api/seasons/answer', { id: String(builtin.season), keep: false });
      assert.deepEqual([answer.status, answer.text], [409, answered]);
      assert.notEqual(readFileSync(fileOf(dataDir, '1'), 'utf8'), '{}');
    } finally {
      await q?.stop();
      execFileSync('umount', [seasons]);
    }
  });

  test('every seasons route needs the PIN', async () => {
    const dataDir = tempDir();
    const q = await seasonChangedAtStart(dataDir);
    try {
      const routes = [['GET', '/api/seasons'], ['GET', `/api/seasons/${builtin.season}`], ['POST', '/api/seasons/answer']];
      // Four refusals in all, below the five that lock the address out.
      const wrongPin = { 'X-Pin': q.pin() === '0000' ? '1111' : '0000' };
      for (const [[method, p], headers] of [...routes.map((r) => [r, {}]), [routes[2], wrongPin]]) {
        const r = await request(q.port, { method, path: p, headers, body: JSON.stringify({ id: String(builtin.season), keep: false }) });
        assert.equal(r.status, 401, `${method} ${p} ${JSON.stringify(headers)}`);
      }
      // Refused without a PIN, nothing was answered.
      assert.notEqual(readFileSync(fileOf(dataDir, '1'), 'utf8'), '{}');
      assert.deepEqual((await json(q, '/api/seasons')).question?.id, String(builtin.season));
    } finally {
      await q.stop();
    }
  });
});
