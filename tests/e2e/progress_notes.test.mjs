// An item's note and the time it was obtained: their change, their limits, and that the
// progress file, restart, restore points, download and import keep them as they are.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, request, tempDir, root } from '../lib/quillmere.mjs';
import { builtin, stepsOf, first, second, third, fileForm } from '../lib/builtin_list.mjs';

// The tests write the entry of `second` before that of `first`, as the program orders them.
assert.ok(String(second.id) < String(first.id));

const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
// The body as the page sends it: JSON.stringify leaves non-ASCII as UTF-8 and escapes controls.
const post = (q, body) => request(q.port, withPin(q, { method: 'POST', path: '/api/progress', body: JSON.stringify(body) }));
const viewText = async (q) => (await q.get('/api/progress', withPin(q))).text;
const items = async (q) => JSON.parse(await viewText(q)).items;
const fileText = (q) => readFileSync(path.join(q.dataDir, 'progress.json'), 'utf8');
const fromPage = (q, p, body) => request(q.port, { method: 'POST', path: p, body, headers: { Origin: `http://127.0.0.1:${q.port}` } });

describe('notes and obtained dates over HTTP', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q?.stop());

  test('Obtained dates the entry, which survives a restart, and clearing removes the date', async () => {
    assert.equal((await post(q, { id: first.id, state: 'chasing' })).status, 200);
    const before = Date.now();
    const r = await post(q, { id: second.id, state: 'obtained' });
    const after = Date.now();
    assert.equal(r.status, 200, r.text);
    const at = JSON.parse(r.text).items[second.id].obtainedAt;
    assert.ok(Number.isInteger(at) && at >= before && at <= after, `obtainedAt ${at} not in ${before}..${after}`);
    // The entry without the new members is written exactly as before, beside the one with them.
    assert.equal(fileText(q), `{\n "${second.id}": {\n  "obtainedAt": ${at},\n  "state": "obtained"\n },\n` +
      ` "${first.id}": {\n  "state": "chasing"\n }\n}`);
    assert.match(r.text, new RegExp(`^\\{"dataVersion":1,"items":\\{"${second.id}":\\{"obtainedAt":${at},"state":"obtained"\\},` +
      `"${first.id}":\\{"state":"chasing"\\}\\},"rev":\\d+,"update":null\\}$`));
    // A repeated Obtained, a step and a note keep the date.
    for (const c of [{ state: 'obtained' }, { step: stepsOf(second)[0], done: true }, { note: 'kept' }]) {
      const again = await post(q, { id: second.id, ...c });
      assert.equal(again.status, 200, again.text);
      assert.equal(JSON.parse(again.text).items[second.id].obtainedAt, at, JSON.stringify(c));
    }

    const dataDir = q.dataDir;
    await q.stop();
    q = await startQuillmere({ dataDir });
    assert.deepEqual((await items(q))[second.id], { note: 'kept', obtainedAt: at, state: 'obtained', steps: { [stepsOf(second)[0]]: true } });

    const cleared = await post(q, { id: second.id, state: '' });
    assert.deepEqual(JSON.parse(cleared.text).items[second.id], { note: 'kept', steps: { [stepsOf(second)[0]]: true } });
    assert.ok(!fileText(q).includes('obtainedAt'), fileText(q));
  });

  test('a note of 500 characters of the longest forms is kept; one more is refused and saves nothing', async () => {
    const tooLong = JSON.stringify({ error: 'A note can be at most 500 characters.' });
    // 4 bytes of UTF-8 each, and 6 bytes each once JSON.stringify escapes them.
    for (const char of ['\u{1F409}', '\u0001']) {
      const note = char.repeat(500);
      const body = JSON.stringify({ id: third.id, note });
      assert.ok(Buffer.byteLength(body) >= 2000 && Buffer.byteLength(body) < 4096, `${Buffer.byteLength(body)} bytes`);
      const r = await post(q, { id: third.id, note });
      assert.equal(r.status, 200, r.text);
      assert.equal(JSON.parse(r.text).items[third.id].note, note);
      assert.equal(JSON.parse(fileText(q))[third.id].note, note);

      const view = await viewText(q);
      const file = fileText(q);
      const over = await post(q, { id: third.id, note: note + char });
      assert.equal(over.status, 400);
      assert.equal(over.text, tooLong);
      assert.equal(await viewText(q), view);
      assert.equal(fileText(q), file);
    }
    // A note rides alone: with a state or a step it is refused.
    const view = await viewText(q);
    for (const c of [{ state: 'chasing' }, { step: stepsOf(third)[0], done: true }]) {
      const r = await post(q, { id: third.id, note: 'x', ...c });
      assert.equal(r.status, 400);
      assert.equal(r.text, JSON.stringify({ error: 'A note is changed on its own, without a state or a step.' }));
    }
    assert.equal(await viewText(q), view);
    // An entry holding only a note goes with an empty one.
    const removed = await post(q, { id: third.id, note: '' });
    assert.equal(removed.status, 200, removed.text);
    assert.equal(JSON.parse(removed.text).items[third.id], undefined);
    assert.equal(JSON.parse(fileText(q))[third.id], undefined);
  });
});

test('restore points, download and import keep notes and dates as they are, and the check counts them', async () => {
  const dataDir = tempDir();
  const now = {
    [first.id]: { note: 'drops on hard mode #farm', obtainedAt: 1767225600123, state: 'obtained' },
    [second.id]: { note: 'only a "note" \u{1F409}' },
    [third.id]: { state: 'chasing' },
  };
  writeFileSync(path.join(dataDir, 'progress.json'), fileForm(now));
  const q = await startQuillmere({ dataDir });
  try {
    assert.deepEqual(await items(q), now);
    const download = await q.get('/backups/download');
    assert.equal(download.status, 200);
    assert.equal(download.text, fileForm(now));

    const imported = { [third.id]: { note: 'imported', obtainedAt: 5, state: 'obtained' }, 999001: { note: 'unlisted' } };
    const check = await fromPage(q, '/backups/check', JSON.stringify(imported));
    assert.equal(check.status, 200, check.text);
    // The unlisted entry is counted apart, as the phones count.
    assert.deepEqual(JSON.parse(check.text),
      { chasing: 0, items: 2, notInList: 1, notes: 1, obtained: 1, obtainedDates: 1, steps: 0, stepsNotInRoutes: 0,
        unknownItems: [{ id: '999001' }], unknownSteps: [] });
    const own = await fromPage(q, '/backups/check', download.text);
    assert.equal(JSON.parse(own.text).notes, 2);
    assert.equal(JSON.parse(own.text).obtainedDates, 1);

    const r = await fromPage(q, '/backups/import', JSON.stringify(imported));
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(await items(q), imported);
    assert.deepEqual(JSON.parse(fileText(q)), imported);
    // The restore point taken before the import holds the notes and the date, and brings them back.
    const [point] = readdirSync(path.join(dataDir, 'backups')).filter((n) => n.endsWith('-import.json'));
    assert.equal(readFileSync(path.join(dataDir, 'backups', point), 'utf8'), fileForm(now));
    const restored = await fromPage(q, '/backups/restore', JSON.stringify({ name: point }));
    assert.equal(restored.status, 200, restored.text);
    assert.equal(fileText(q), fileForm(now));
    assert.deepEqual(await items(q), now);
  } finally {
    await q.stop();
  }
});
