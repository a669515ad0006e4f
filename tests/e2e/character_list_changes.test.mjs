// What a new item list removed, told to each character from its own progress: by the
// update site and at a start with a list chosen meanwhile, kept in the character's own
// folder across a restart, and the first character's notice and record as they always were.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, request, tempDir, freePort, waitFor } from '../lib/quillmere.mjs';
import { builtin, stepsOf, first, second, third } from '../lib/builtin_list.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';

// The program's client must reach only this test's update site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
const api = (q, method, p, body) =>
  request(q.port, withPin(q, { method, path: p, body: body === undefined ? undefined : JSON.stringify(body) }));
const progressPath = (id) => (id === '1' ? '/api/progress' : `/api/characters/${id}/progress`);
const viewText = async (q, id) => (await api(q, 'GET', progressPath(id))).text;
const recordOf = (dataDir, id) => path.join(dataDir, ...(id === '1' ? [] : ['characters', id]), 'list-changes.json');
const listCopies = (dataDir, id) =>
  readdirSync(path.join(dataDir, ...(id === '1' ? [] : ['characters', id]), 'backups')).filter((n) => n.endsWith('-list.json'));
const logLines = (q) => q.log().split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));
const replacedLines = (q) => logLines(q).filter((l) => l.includes('item list 1 replaced by 2'));

// A newer list of the same season: the second and third items gone, the first one's
// first step dropped, one item added.
const droppedSource = first.routes[0].source;
const droppedStep = `${droppedSource}/${builtin.sources[droppedSource].steps[0].id}`;
const keptStep = stepsOf(first).find((s) => !s.startsWith(`${droppedSource}/`));
const newer = structuredClone(builtin);
newer.dataVersion = 2;
newer.sources[droppedSource].steps.shift();
newer.items = newer.items.filter((i) => i.id !== second.id && i.id !== third.id);
newer.items.push({ ...structuredClone(third), id: 9999901, name: `${third.name} Reforged` });
const newerBytes = JSON.stringify(newer, null, 1);

// The first character chased the second item and checked a step that stays; the other
// one chased the third item and checked the step that goes.
async function seed(q) {
  assert.equal((await api(q, 'POST', '/api/characters', { name: 'Rogue' })).status, 200);
  for (const [id, c] of [
    ['1', { id: second.id, state: 'chasing' }],
    ['1', { id: first.id, step: keptStep, done: true }],
    ['2', { id: third.id, state: 'chasing' }],
    ['2', { id: first.id, step: droppedStep, done: true }],
  ]) {
    const r = await api(q, 'POST', progressPath(id), c);
    assert.equal(r.status, 200, r.text);
  }
}

// Each notice names only its own character's progress, members in the record's order.
const added = { added: 1, addedIds: [9999901], from: 1 };
const expected = {
  1: { ...added, gone: 1, goneItems: [{ id: String(second.id), name: second.name }], steps: 0, to: 2 },
  2: {
    ...added, gone: 1, goneItems: [{ id: String(third.id), name: third.name }],
    goneSteps: [{ id: String(first.id), name: first.name, step: droppedStep, text: builtin.sources[droppedSource].steps[0].text }],
    steps: 1, to: 2,
  },
};
const line = (gone, steps) => `item list 1 replaced by 2: 1 items added, ${gone} items gone that have progress, ${steps} checked steps no longer in the list`;

// Each view carries its own notice, in the same bytes as its own record.
function assertNotices(dataDir, texts) {
  for (const id of ['1', '2']) {
    const record = readFileSync(recordOf(dataDir, id), 'utf8');
    assert.equal(record, JSON.stringify(expected[id]), `the record of ${id}`);
    assert.ok(texts[id].includes(`,"listChanges":${record},"rev":`), texts[id]);
  }
}

describe('a new list told to each character', () => {
  let site;
  before(async () => {
    site = await startUpdateSite();
    site.set('/new/version.json', { body: '{"data":2,"version":"1.1.0"}' });
    site.set('/new/items.json', { body: newerBytes });
  });
  after(() => site?.close());

  test('from the update site: each character\'s notice from its own progress, kept after a restart', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: site.url('/new') } });
    try {
      await seed(q);
      const early = await viewText(q, '2');
      assert.ok(!early.includes('listChanges'), early);
      await waitFor('the adoption', () => logLines(q).includes('item list updated to version 2 (season 16)'));
      assertNotices(dataDir, { 1: await viewText(q, '1'), 2: await viewText(q, '2') });
      // The first character's line as it always was, the other's naming it.
      assert.deepEqual(replacedLines(q), [line(1, 0), `character 2: ${line(1, 1)}`]);
      // A character added after the list has nothing to be told.
      assert.equal((await api(q, 'POST', '/api/characters', { name: 'Mage' })).status, 200);
      assert.ok(!(await viewText(q, '3')).includes('listChanges'));
    } finally {
      await q.stop();
    }

    q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: `http://127.0.0.1:${await freePort()}` } });
    try {
      assertNotices(dataDir, { 1: await viewText(q, '1'), 2: await viewText(q, '2') });
      assert.ok(!(await viewText(q, '3')).includes('listChanges'));
      // The same list again is no new list: no new line in the log, which the restart kept.
      assert.equal(replacedLines(q).length, 2);
      assert.deepEqual([listCopies(dataDir, '1').length, listCopies(dataDir, '2').length], [1, 1]);
    } finally {
      await q.stop();
    }
  });
});

test('a list chosen while the program was off is compared at start for every character, one added last run too', async () => {
  const dataDir = tempDir();
  const noSite = { QUILLMERE_UPDATE_URL: `http://127.0.0.1:${await freePort()}` };
  let q = await startQuillmere({ dataDir, env: noSite });
  try {
    await seed(q);
  } finally {
    await q.stop();
  }
  writeFileSync(path.join(dataDir, 'items.json'), newerBytes);
  q = await startQuillmere({ dataDir, env: noSite });
  try {
    assertNotices(dataDir, { 1: await viewText(q, '1'), 2: await viewText(q, '2') });
    assert.deepEqual(replacedLines(q), [line(1, 0), `character 2: ${line(1, 1)}`]);
    assert.deepEqual([listCopies(dataDir, '1').length, listCopies(dataDir, '2').length], [1, 1]);
  } finally {
    await q.stop();
  }
});

test('the first character\'s notice and record are its alone: the other\'s losses leave them as without characters', async () => {
  // Alone, the first character's notice of a list that removed none of its progress.
  const alone = tempDir();
  const noSite = { QUILLMERE_UPDATE_URL: `http://127.0.0.1:${await freePort()}` };
  let q = await startQuillmere({ dataDir: alone, env: noSite });
  await q.stop();
  writeFileSync(path.join(alone, 'items.json'), newerBytes);
  q = await startQuillmere({ dataDir: alone, env: noSite });
  let aloneView;
  try {
    aloneView = await viewText(q, '1');
  } finally {
    await q.stop();
  }
  // The same, with a second character that loses an item.
  const both = tempDir();
  q = await startQuillmere({ dataDir: both, env: noSite });
  try {
    assert.equal((await api(q, 'POST', '/api/characters', { name: 'Rogue' })).status, 200);
    assert.equal((await api(q, 'POST', progressPath('2'), { id: third.id, state: 'chasing' })).status, 200);
  } finally {
    await q.stop();
  }
  writeFileSync(path.join(both, 'items.json'), newerBytes);
  q = await startQuillmere({ dataDir: both, env: noSite });
  try {
    // The rev starts from the clock; the rest is byte for byte the same.
    const noRev = (t) => t.replace(/"rev":\d+/, '"rev":0');
    assert.equal(noRev(await viewText(q, '1')), noRev(aloneView));
    assert.ok(readFileSync(recordOf(both, '1')).equals(readFileSync(recordOf(alone, '1'))));
    assert.equal(JSON.parse(readFileSync(recordOf(both, '1'), 'utf8')).gone, 0);
    assert.equal(JSON.parse(readFileSync(recordOf(both, '2'), 'utf8')).gone, 1);
  } finally {
    await q.stop();
  }
});
