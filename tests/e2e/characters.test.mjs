// Characters against the real program: each one's progress, rev, file and restore points
// of its own beside the first character's, which stays as it always was; the list's
// routes (add, rename, remove) with their refusals; names that must stay text; the PIN
// and the this-PC rules; a damaged file; and a kill in the middle of a character's saves.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, request, tempDir, root, postChange, waitFor } from '../lib/quillmere.mjs';
import { builtin, stepsOf, first, second, third, fileForm } from '../lib/builtin_list.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';
import { joinedNamespace, requestFrom } from '../lib/netns.mjs';

// The program's client must reach only this test's update site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];


const error = (text) => JSON.stringify({ error: text });
const noSuch = error('There is no character with that id. Reload the page.');
const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
const api = (q, method, p, body) =>
  request(q.port, withPin(q, { method, path: p, body: body === undefined ? undefined : JSON.stringify(body) }));
const add = (q, name) => api(q, 'POST', '/api/characters', { name });
const rename = (q, id, name) => api(q, 'POST', `/api/characters/${id}`, { name });
const remove = (q, id) => api(q, 'POST', `/api/characters/${id}/remove`);
const characters = async (q) => JSON.parse((await api(q, 'GET', '/api/characters')).text).characters;
const progressPath = (id) => (id === '1' ? '/api/progress' : `/api/characters/${id}/progress`);
const change = (q, id, body) => api(q, 'POST', progressPath(id), body);
const view = async (q, id) => JSON.parse((await api(q, 'GET', progressPath(id))).text);
const fileOf = (dataDir, id) => (id === '1' ? path.join(dataDir, 'progress.json') : path.join(dataDir, 'characters', id, 'progress.json'));
const backupsOf = (dataDir, id) => (id === '1' ? path.join(dataDir, 'backups') : path.join(dataDir, 'characters', id, 'backups'));
const copies = (dataDir, id, reason) => {
  try {
    return readdirSync(backupsOf(dataDir, id)).filter((n) => n.endsWith(`-${reason}.json`)).sort();
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
};
// A POST from the backups page on this PC: its fetch sends the page's own origin.
const fromPage = (q, p, body) => request(q.port, { method: 'POST', path: p, body, headers: { Origin: `http://127.0.0.1:${q.port}` } });
const logLines = (q) => q.log().split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));

// Every file and folder under the data folder, as paths relative to it.
function everyPath(dir, under = '') {
  return readdirSync(path.join(dir, under), { withFileTypes: true }).flatMap((e) => {
    const rel = path.join(under, e.name);
    return e.isDirectory() ? [rel + '/', ...everyPath(dir, rel)] : [rel];
  });
}


describe('two characters', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());

  test('each has its own changes, rev and file, and the first one\'s routes and file are as they were', async () => {
    const added = await add(q, 'Rogue');
    assert.equal(added.status, 200, added.text);
    assert.equal(added.text, '{"character":{"id":"2","name":"Rogue"},"characters":[{"id":"1","name":""},{"id":"2","name":"Rogue"}],"most":20}');
    const rev1 = (await view(q, '1')).rev, rev2 = (await view(q, '2')).rev;
    const step = stepsOf(first)[0];

    const a = await change(q, '1', { id: first.id, state: 'chasing' });
    assert.equal(a.text, `{"dataVersion":1,"items":{"${first.id}":{"state":"chasing"}},"rev":${rev1 + 1},"update":null}`);
    const b = await change(q, '2', { id: first.id, step, done: true });
    assert.equal(b.text, `{"dataVersion":1,"items":{"${first.id}":{"steps":{"${step}":true}}},"rev":${rev2 + 1},"update":null}`);
    const c = await change(q, '2', { id: second.id, state: 'obtained' });
    assert.equal(c.status, 200, c.text);

    // A change of one never moves the other's rev or items.
    const v1 = await view(q, '1'), v2 = await view(q, '2');
    assert.equal(v1.rev, rev1 + 1);
    assert.equal(v2.rev, rev2 + 2);
    assert.deepEqual(v1.items, { [first.id]: { state: 'chasing' } });
    assert.deepEqual(Object.keys(v2.items).sort(), [String(first.id), String(second.id)].sort());
    assert.equal(v2.items[second.id].state, 'obtained');
    // The first character through the path of the others is the same store.
    assert.equal((await api(q, 'GET', '/api/characters/1/progress')).text, (await api(q, 'GET', '/api/progress')).text);

    // Each file in the progress file's own form, and nothing half-written beside them.
    assert.equal(readFileSync(fileOf(q.dataDir, '1'), 'utf8'), fileForm({ [first.id]: { state: 'chasing' } }));
    const onDisk2 = JSON.parse(readFileSync(fileOf(q.dataDir, '2'), 'utf8'));
    assert.deepEqual(onDisk2, v2.items);
    assert.equal(readFileSync(fileOf(q.dataDir, '2'), 'utf8'), fileForm(onDisk2));
    assert.deepEqual(everyPath(q.dataDir).filter((p) => p.endsWith('.tmp')), []);
  });

  test('the characters and their progress are there after a restart', async () => {
    const before = { one: (await view(q, '1')).items, two: (await view(q, '2')).items, list: await characters(q) };
    await q.stop();
    q = await startQuillmere({ dataDir: q.dataDir });
    assert.deepEqual(await characters(q), before.list);
    assert.deepEqual((await view(q, '1')).items, before.one);
    assert.deepEqual((await view(q, '2')).items, before.two);
  });
});

describe('the list', () => {
  test('add, rename and remove; a removed character\'s file goes to a restore point of its own', async () => {
    const q = await startQuillmere();
    try {
      assert.equal((await add(q, 'Rogue')).status, 200);
      assert.equal((await add(q, 'Mage')).status, 200);
      const r = await rename(q, '2', '  Shadow ');
      assert.equal(r.status, 200, r.text);
      assert.deepEqual(JSON.parse(r.text).character, { id: '2', name: 'Shadow' });
      // The first character takes a name too; its progress stays where it was.
      assert.equal((await rename(q, '1', 'Main')).status, 200);
      assert.deepEqual(await characters(q), [{ id: '1', name: 'Main' }, { id: '2', name: 'Shadow' }, { id: '3', name: 'Mage' }]);
      // Names are one per character, whatever the letter case.
      assert.equal((await rename(q, '3', 'shadow')).text, error('Another character already has that name.'));
      assert.equal((await add(q, 'MAIN')).status, 409);

      assert.equal((await change(q, '3', { id: third.id, state: 'chasing' })).status, 200);
      const held = readFileSync(fileOf(q.dataDir, '3'));
      const gone = await remove(q, '3');
      assert.equal(gone.status, 200, gone.text);
      assert.equal(gone.text, '{"characters":[{"id":"1","name":"Main"},{"id":"2","name":"Shadow"}],"most":20}');
      const kept = copies(q.dataDir, '3', 'removed');
      assert.equal(kept.length, 1);
      assert.ok(readFileSync(path.join(backupsOf(q.dataDir, '3'), kept[0])).equals(held), 'the restore point is not the file as it was');
      assert.ok(!existsSync(fileOf(q.dataDir, '3')));
      assert.equal((await api(q, 'GET', '/api/characters/3/progress')).text, noSuch);
      assert.equal((await remove(q, '1')).text, error('The first character cannot be removed.'));
      // An id is never given again, so a new character never finds another's restore points.
      assert.deepEqual(JSON.parse((await add(q, 'Mage')).text).character, { id: '4', name: 'Mage' });
      assert.deepEqual((await view(q, '4')).items, {});

      await q.stop();
      const again = await startQuillmere({ dataDir: q.dataDir });
      try {
        assert.deepEqual(await characters(again), [{ id: '1', name: 'Main' }, { id: '2', name: 'Shadow' }, { id: '4', name: 'Mage' }]);
      } finally {
        await again.stop();
      }
    } finally {
      await q.stop();
    }
  });

  test('a name is text: path characters and markup are kept as sent, never a file name; 1 to 40 characters', async () => {
    const q = await startQuillmere();
    try {
      const kept = [
        ['../x', '../x'],
        ['a/b', 'a/b'],
        ['C:\\x', 'C:\\x'],
        ['..\\..\\progress.json', '..\\..\\progress.json'],
        ['<img src=x onerror=alert(1)><b>B</b>', '<img src=x onerror=alert(1)><b>B</b>'],
        ['x'.repeat(40), 'x'.repeat(40)],
        ['\u{1F600}'.repeat(40), '\u{1F600}'.repeat(40)], // code points, not bytes or UTF-16 units
        ['\u3000 Trimmed \t', 'Trimmed'],
      ];
      for (const [sent, name] of kept) {
        const r = await add(q, sent);
        assert.equal(r.status, 200, `${sent}: ${r.text}`);
        assert.equal(JSON.parse(r.text).character.name, name);
        // Written as the program writes every answer: markup characters escaped.
        assert.ok(!/[<>&]/.test(r.text), r.text);
      }
      const refused = [
        ['x'.repeat(41), 400, 'A character\'s name can be at most 40 characters.'],
        ['\u{1F600}'.repeat(41), 400, 'A character\'s name can be at most 40 characters.'],
        ['', 400, 'A character needs a name.'],
        [' \u00a0 ', 400, 'A character needs a name.'],
        [undefined, 400, 'A character needs a name.'],
        ['a\nb', 400, 'A character\'s name cannot hold line breaks or other control characters.'],
        ['a\u0000b', 400, 'A character\'s name cannot hold line breaks or other control characters.'],
        [12, 400, 'Bad request'],
      ];
      for (const [sent, status, text] of refused) {
        const r = await add(q, sent);
        assert.equal(r.status, status, `${JSON.stringify(sent)}: ${r.text}`);
        assert.equal(r.text, error(text));
      }
      assert.deepEqual((await characters(q)).map((c) => c.name), ['', ...kept.map(([, name]) => name)]);
      // No name reached the file system: every path is one the program names itself.
      const allowed = /^(pin\.txt|log\.txt|list-changes\.json|characters\.json|characters\/|characters\/\d+\/|characters\/\d+\/list-changes\.json|seasons\/|seasons\/in-use\.json|seasons\/in-use-list\.json)$/;
      assert.deepEqual(everyPath(q.dataDir).filter((p) => !allowed.test(p)), []);
    } finally {
      await q.stop();
    }
  });

  test('at most 20 characters: the 21st is refused in the player\'s words until one is removed', async () => {
    const q = await startQuillmere();
    try {
      for (let i = 2; i <= 20; i++) assert.equal((await add(q, `Character ${i}`)).status, 200);
      const full = await add(q, 'One more');
      assert.equal(full.status, 409);
      assert.equal(full.text, error('There are 20 characters already, the most Quillmere keeps. Remove one to add another.'));
      assert.equal((await characters(q)).length, 20);
      assert.equal((await remove(q, '7')).status, 200);
      assert.deepEqual(JSON.parse((await add(q, 'One more')).text).character, { id: '21', name: 'One more' });
      assert.equal((await characters(q)).length, 20);
    } finally {
      await q.stop();
    }
  });
});

describe('who may ask', () => {
  let q;
  before(async () => {
    q = await startQuillmere();
    assert.equal((await add(q, 'Rogue')).status, 200);
  });
  after(() => q.stop());

  test('an id that no character has is not found, on every route that names one', async () => {
    const asked = [
      ['GET', '/api/characters/9/progress'],
      ['POST', '/api/characters/9/progress', { id: first.id, state: 'chasing' }],
      ['POST', '/api/characters/9', { name: 'X' }],
      ['POST', '/api/characters/9/remove'],
      ['GET', '/api/characters/02/progress'], // one id, one spelling
      ['GET', '/api/characters/../progress'],
      ['GET', '/api/characters//progress'],
    ];
    for (const [method, p, body] of asked) {
      const r = await api(q, method, p, body);
      assert.equal(r.status, 404, `${method} ${p}`);
      assert.equal(r.text, noSuch, `${method} ${p}`);
    }
    for (const p of ['/backups/list?character=9', '/backups/download?character=', '/backups/list?x=1&character=2x']) {
      const r = await q.get(p);
      assert.equal(r.status, 404, p);
      assert.equal(r.text, noSuch, p);
    }
    // Paths under a character that are no route.
    for (const [method, p] of [['GET', '/api/characters/2'], ['GET', '/api/characters/2/remove'], ['POST', '/api/characters/2/other']]) {
      const r = await api(q, method, p);
      assert.equal(r.status, 404, `${method} ${p}`);
      assert.equal(r.text, error('Not found'));
    }
  });

  test('the PIN is asked for on every character route, and the backups routes stay this PC\'s', async () => {
    const before = { list: await characters(q), two: await view(q, '2') };
    const routes = [
      ['GET', '/api/characters'],
      ['POST', '/api/characters', { name: 'Thief' }],
      ['POST', '/api/characters/2', { name: 'Thief' }],
      ['POST', '/api/characters/2/remove'],
      ['GET', '/api/characters/2/progress'],
      ['POST', '/api/characters/2/progress', { id: first.id, state: 'chasing' }],
    ];
    // Each from an address of its own, so that none is refused for the lock-out of another.
    for (const [i, [method, p, body]] of routes.entries()) {
      const r = await request(q.port, {
        method, path: p, headers: { 'X-Pin': '000000' }, body: body && JSON.stringify(body), localAddress: `127.0.0.${10 + i}`,
      });
      assert.equal(r.status, 401, `${method} ${p}`);
      assert.equal(r.text, error('Wrong PIN'));
    }
    assert.deepEqual(await characters(q), before.list);
    assert.deepEqual(await view(q, '2'), before.two);
    // A browser that does not name this PC by its loopback name is not this PC.
    const r = await request(q.port, { path: '/backups/list?character=2', host: `192.168.1.5:${q.port}` });
    assert.equal(r.status, 403);
    assert.equal((await q.get('/backups/list?character=2')).status, 200);
  });
});

describe('the backups page\'s list of characters', () => {
  let q;
  before(async () => {
    q = await startQuillmere();
    assert.equal((await add(q, 'Rogue <b>x</b>')).status, 200);
    assert.equal((await add(q, 'Mage')).status, 200);
    assert.equal((await remove(q, '2')).status, 200);
  });
  after(() => q.stop());

  test('on this PC it is the characters\' list without the PIN, the first one first', async () => {
    const r = await q.get('/backups/characters');
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(JSON.parse(r.text), { characters: await characters(q) });
    assert.deepEqual(JSON.parse(r.text).characters, [{ id: '1', name: '' }, { id: '3', name: 'Mage' }]);
  });

  test('a peer on the LAN and a rebound name are refused', async (t) => {
    const refused = 'Open this page on the PC that is running Quillmere.';
    const rebound = await request(q.port, { path: '/backups/characters', host: `evil.example:${q.port}` });
    assert.deepEqual([rebound.status, rebound.text], [403, refused]);
    let peer;
    try { peer = joinedNamespace(); } catch (e) { t.skip(e.message); return; }
    try {
      for (const host of [`127.0.0.1:${q.port}`, `${peer.hostAddr}:${q.port}`]) {
        const r = requestFrom(peer.ns, q.port, { path: '/backups/characters', host, address: peer.hostAddr, headers: { 'X-Pin': q.pin() } });
        assert.deepEqual([r.status, r.text], [403, refused], host);
      }
    } finally {
      peer.remove();
    }
  });
});

describe('restore points and files of a character', () => {
  test('download, import and restore work on the character named, and leave the first one alone', async () => {
    const q = await startQuillmere();
    try {
      assert.equal((await add(q, 'Rogue')).status, 200);
      assert.equal((await change(q, '1', { id: first.id, state: 'chasing' })).status, 200);
      assert.equal((await change(q, '2', { id: second.id, state: 'obtained' })).status, 200);
      const firstFile = readFileSync(fileOf(q.dataDir, '1'));

      const d = await q.get('/backups/download?character=2');
      assert.equal(d.status, 200);
      assert.ok(d.body.equals(readFileSync(fileOf(q.dataDir, '2'))));
      assert.match(d.headers['content-disposition'], /^attachment; filename="quillmere-progress-character-2-\d{4}-\d\d-\d\d\.json"$/);

      const rev2 = (await view(q, '2')).rev;
      const imported = { [third.id]: { state: 'chasing', note: 'from the old PC' } };
      const before2 = readFileSync(fileOf(q.dataDir, '2'));
      const i = await fromPage(q, '/backups/import?character=2', fileForm(imported));
      assert.equal(i.status, 200, i.text);
      assert.equal(i.text, `{"rev":${rev2 + 1}}`);
      assert.deepEqual((await view(q, '2')).items, imported);
      assert.equal((await view(q, '2')).replaced.how, 'import');
      const [point] = copies(q.dataDir, '2', 'import');
      assert.ok(readFileSync(path.join(backupsOf(q.dataDir, '2'), point)).equals(before2));

      // The list is of the character's own folder (its first change left an automatic copy).
      const listed = JSON.parse((await q.get('/backups/list?character=2')).text);
      assert.deepEqual(listed.snapshots.map((s) => s.name).sort(), readdirSync(backupsOf(q.dataDir, '2')).sort());
      assert.ok(listed.snapshots.some((s) => s.name === point));
      assert.equal(listed.current.chasing, 1);
      const back = await fromPage(q, '/backups/restore?character=2', JSON.stringify({ name: point }));
      assert.equal(back.status, 200, back.text);
      assert.ok(readFileSync(fileOf(q.dataDir, '2')).equals(before2));
      // A restore point of one character is not another's.
      assert.equal((await fromPage(q, '/backups/restore', JSON.stringify({ name: point }))).status, 404);

      // None of it touched the first character.
      assert.ok(readFileSync(fileOf(q.dataDir, '1')).equals(firstFile));
      assert.deepEqual(copies(q.dataDir, '1', 'import'), []);
      assert.deepEqual(copies(q.dataDir, '1', 'restore'), []);
      assert.equal((await view(q, '1')).replaced, undefined);
    } finally {
      await q.stop();
    }
  });

  test('an automatic restore point per character, each of its own file from before the change', async () => {
    const q = await startQuillmere({ env: { QUILLMERE_SNAPSHOT_SECONDS: '3600' } });
    try {
      assert.equal((await add(q, 'Rogue')).status, 200);
      // The interval is counted per character: the first's copy does not stand for the other's.
      assert.equal((await change(q, '1', { id: first.id, state: 'chasing' })).status, 200);
      assert.equal((await change(q, '2', { id: second.id, state: 'chasing' })).status, 200);
      await waitFor('both copies', () => copies(q.dataDir, '1', 'hourly').length && copies(q.dataDir, '2', 'hourly').length);
      const [copy] = copies(q.dataDir, '2', 'hourly');
      assert.equal(readFileSync(path.join(backupsOf(q.dataDir, '2'), copy), 'utf8'), '{}');
    } finally {
      await q.stop();
    }
  });

  test('a new item list leaves a restore point of every character', async () => {
    const newer = structuredClone(builtin);
    newer.dataVersion = 2;
    const site = await startUpdateSite();
    site.set('/new/version.json', { body: '{"data":2,"version":"1.1.0"}' });
    site.set('/new/items.json', { body: JSON.stringify(newer, null, 1) });
    const dataDir = tempDir();
    const q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: site.url('/new') } });
    try {
      assert.equal((await add(q, 'Rogue')).status, 200);
      assert.equal((await change(q, '2', { id: second.id, state: 'chasing' })).status, 200);
      const held = readFileSync(fileOf(dataDir, '2'));
      await waitFor('the adoption', () => logLines(q).includes('item list updated to version 2 (season 16)'));
      const [copy] = copies(dataDir, '2', 'list');
      assert.ok(copy, 'no copy of the character before the new list');
      assert.ok(readFileSync(path.join(backupsOf(dataDir, '2'), copy)).equals(held));
      assert.equal(copies(dataDir, '1', 'list').length, 1);
      assert.equal((await view(q, '2')).dataVersion, 2);
    } finally {
      await q.stop();
      await site.close();
    }
  });
});

describe('damaged files', () => {
  test('a damaged character file is set aside for that character alone', async () => {
    const dataDir = tempDir();
    writeFileSync(path.join(dataDir, 'characters.json'), JSON.stringify({
      characters: [{ id: '2', name: 'Rogue' }, { id: '3', name: 'Mage' }], first: 'Main', next: 4,
    }));
    writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [first.id]: { state: 'chasing' } }));
    mkdirSync(path.join(dataDir, 'characters', '2'), { recursive: true });
    mkdirSync(path.join(dataDir, 'characters', '3'), { recursive: true });
    writeFileSync(fileOf(dataDir, '2'), '{"1": {"state": 5}}');
    writeFileSync(fileOf(dataDir, '3'), fileForm({ [third.id]: { state: 'obtained' } }));
    const q = await startQuillmere({ dataDir });
    try {
      assert.deepEqual((await view(q, '2')).items, {});
      const aside = readdirSync(path.join(dataDir, 'characters', '2')).filter((n) => n.startsWith('progress.json.damaged-'));
      assert.equal(aside.length, 1);
      assert.match(aside[0], /^progress\.json\.damaged-\d{8}-\d{6}$/);
      assert.equal(readFileSync(path.join(dataDir, 'characters', '2', aside[0]), 'utf8'), '{"1": {"state": 5}}');
      assert.equal(logLines(q).filter((l) => l.includes('could not be read')).length, 1);
      assert.deepEqual((await view(q, '1')).items, { [first.id]: { state: 'chasing' } });
      assert.deepEqual((await view(q, '3')).items, { [third.id]: { state: 'obtained' } });
      assert.deepEqual((await characters(q)).map((c) => c.name), ['Main', 'Rogue', 'Mage']);
    } finally {
      await q.stop();
    }
  });

  test('a damaged list is set aside, and the first character and the characters\' folders stay', async () => {
    const dataDir = tempDir();
    writeFileSync(path.join(dataDir, 'characters.json'), '{"characters": [{"id": "../x", "name": "Rogue"}], "next": 3}');
    mkdirSync(path.join(dataDir, 'characters', '2'), { recursive: true });
    writeFileSync(fileOf(dataDir, '2'), fileForm({ [third.id]: { state: 'obtained' } }));
    const q = await startQuillmere({ dataDir });
    try {
      assert.deepEqual(await characters(q), [{ id: '1', name: '' }]);
      const aside = readdirSync(dataDir).filter((n) => n.startsWith('characters.json.damaged-'));
      assert.equal(aside.length, 1);
      assert.equal(logLines(q).filter((l) => l.startsWith('character list could not be read')).length, 1);
      // The orphaned folder keeps its id: the next character is given another.
      assert.deepEqual(JSON.parse((await add(q, 'Mage')).text).character, { id: '3', name: 'Mage' });
      assert.deepEqual(JSON.parse(readFileSync(fileOf(dataDir, '2'), 'utf8')), { [third.id]: { state: 'obtained' } });
    } finally {
      await q.stop();
    }
  });
});


test('killed during a character\'s saves: nothing acknowledged is lost, 8 times', async () => {
  const pairs = builtin.items.flatMap((item) => [...new Set(stepsOf(item))].map((step) => ({ id: item.id, step })));
  const checked = (items, { id, step }) => items[id]?.steps?.[step] === true;
  const dataDir = tempDir();
  const acknowledged = [];
  let next = 0;
  for (let round = 0; round < 8; round++) {
    const q = await startQuillmere({ dataDir });
    if (round === 0) assert.equal((await add(q, 'Rogue')).status, 200);
    const pin = q.pin();
    const items = (await view(q, '2')).items;
    for (const p of acknowledged) assert.ok(checked(items, p), `restart ${round}: ${JSON.stringify(p)} not served`);
    // Armed by a count of answers, the kill comes as the next change has been sent,
    // whatever the speed of the machine or the grouping of saves.
    const killAfter = 3 + round * 5;
    let answered = 0, armed = false, killed = false;
    const kill = () => {
      if (!killed) {
        killed = true;
        q.child.kill('SIGKILL');
      }
    };
    const stream = async () => {
      while (!killed) {
        const p = pairs[next++];
        let r;
        try {
          r = await postChange(q.port, pin, '/api/characters/2/progress', JSON.stringify({ ...p, done: true }), () => {
            if (armed) kill();
          });
        } catch (e) {
          if (killed) return;
          throw e;
        }
        assert.equal(r.status, 200, r.text);
        acknowledged.push(p);
        if (++answered === killAfter) armed = true;
      }
    };
    const settled = await Promise.allSettled(Array.from({ length: 3 }, () => stream().catch((e) => { kill(); throw e; })));
    await q.exited;
    for (const s of settled) if (s.status === 'rejected') throw s.reason;
    const onDisk = JSON.parse(readFileSync(fileOf(dataDir, '2'), 'utf8'));
    for (const p of acknowledged) assert.ok(checked(onDisk, p), `round ${round}: ${JSON.stringify(p)} lost`);
    // The list and the first character's file were never touched by these saves.
    assert.deepEqual(JSON.parse(readFileSync(path.join(dataDir, 'characters.json'), 'utf8')).characters, [{ id: '2', name: 'Rogue' }]);
    assert.ok(!existsSync(fileOf(dataDir, '1')));
  }
  assert.ok(acknowledged.length >= 8 * 3);
});
