// Restore points of the progress and the backups routes, against the real program: the
// copies it keeps (before a new list, a restore or an import, and one per interval), how
// many it keeps, what a full or read-only disk and a kill in the middle do to them, who may
// use the routes, and what restore, import and download hand over.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, appendFileSync, mkdirSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startQuillmere, request, streamRequest, tempDir, freePort, sleep, root, builtPage, waitFor } from '../lib/quillmere.mjs';
import { builtin, stepsOf, first, second, third, fileForm } from '../lib/builtin_list.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';
import { joinedNamespace, requestFrom } from '../lib/netns.mjs';
import { threadLimitUnavailable, holdThreads } from '../lib/thread_limit.mjs';

// The program's client must reach only this test's update site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const foreignFixture = readFileSync(path.join(root, 'tests/e2e/fixtures/backups/foreign.json'));

const MiB = 1 << 20;
const snapshotPattern = /^progress-\d{8}-\d{6}-\d{3}-(list|restore|import|hourly)\.json$/;
const refusedPage = 'Open this page on the PC that is running Quillmere.';
const refusedOrigin = '{"error":"Only the backups page on this PC can do that."}';
const gone = '{"error":"That restore point is gone."}';
const noWayBack = '{"error":"Quillmere could not keep a copy of your progress first, so nothing was changed. Check that its disk is not full."}';
const choose = 'Choose the file that "Download progress" saved (its name starts with quillmere-progress).';
const notProgress = `That file is not a Quillmere progress file. ${choose}`;
const itemList = `That is Quillmere's item list, not a progress file. ${choose}`;

// The name the program gives a copy taken at `ms` (UTC).
function snapshotName(ms, reason) {
  const d = new Date(ms);
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `progress-${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}-` +
    `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}-${p(d.getUTCMilliseconds(), 3)}-${reason}.json`;
}
const dayMs = 86400000;
const todayUTC = () => Math.floor(Date.now() / dayMs) * dayMs;

const backupsOf = (dataDir) => path.join(dataDir, 'backups');
// Copies in the folder, oldest first (the names sort by time); of one reason when given.
function snapshots(dataDir, reason) {
  let names = [];
  try { names = readdirSync(backupsOf(dataDir)); } catch (e) { if (e.code !== 'ENOENT') throw e; }
  return names.filter((n) => snapshotPattern.test(n) && (!reason || n.endsWith(`-${reason}.json`))).sort();
}
const snapshotBytes = (dataDir, name) => readFileSync(path.join(backupsOf(dataDir), name));
const progressBytes = (dataDir) => readFileSync(path.join(dataDir, 'progress.json'));
function seed(dataDir, files) {
  mkdirSync(backupsOf(dataDir), { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(backupsOf(dataDir), name), bytes);
}

const logLines = (q) => q.log().split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));
const withPin = (q, opts = {}) => ({ ...opts, headers: { 'X-Pin': q.pin(), ...opts.headers } });
const viewText = async (q) => (await q.get('/api/progress', withPin(q))).text;
const view = async (q) => JSON.parse(await viewText(q));
const change = (q, body) => request(q.port, withPin(q, { method: 'POST', path: '/api/progress', body: JSON.stringify(body) }));
// A POST from the backups page on this PC: its fetch sends the page's own origin.
const fromPage = (q, p, body, headers = {}) => request(q.port, {
  method: 'POST', path: p, body, headers: { Origin: `http://127.0.0.1:${q.port}`, ...headers },
});
const restore = (q, name) => fromPage(q, '/backups/restore', JSON.stringify({ name }));
const list = async (q) => {
  const r = await q.get('/backups/list');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.headers['content-type'], 'application/json');
  return JSON.parse(r.text);
};


// Everything a refused request must leave as it was.
async function stateOf(q) {
  return { view: await viewText(q), file: existsSync(path.join(q.dataDir, 'progress.json')) ? progressBytes(q.dataDir).toString('latin1') : null, copies: snapshots(q.dataDir) };
}

describe('a copy before a new item list is adopted', () => {
  // The newer list drops the first step of one of the first item's routes, drops the
  // second item and adds one; the player had checked that step and chased that item.
  const droppedSource = first.routes[0].source;
  const droppedStep = `${droppedSource}/${builtin.sources[droppedSource].steps[0].id}`;
  const keptStep = stepsOf(first).find((s) => !s.startsWith(`${droppedSource}/`));
  const newer = structuredClone(builtin);
  newer.dataVersion = 2;
  newer.sources[droppedSource].steps.shift();
  newer.items.splice(1, 1);
  newer.items.push({ ...structuredClone(third), id: 9999901, name: `${third.name} Reforged` });
  const expectedLine = 'item list 1 replaced by 2: 1 items added, 1 items gone that have progress, 1 checked steps no longer in the list';
  // Named: the new item, the gone one by its old name, the lost step by its item's name
  // and its old text.
  const named = {
    added: 1, addedIds: [9999901], from: 1, gone: 1, goneItems: [{ id: String(second.id), name: second.name }],
    goneSteps: [{ id: String(first.id), name: first.name, step: droppedStep, text: builtin.sources[droppedSource].steps[0].text }],
    steps: 1, to: 2,
  };
  const notice = `"listChanges":${JSON.stringify(named)},"rev":`;
  let site;
  before(async () => {
    site = await startUpdateSite();
    site.set('/new/version.json', { body: '{"data":2,"version":"1.1.0"}' });
    site.set('/new/items.json', { body: JSON.stringify(newer, null, 1) });
  });
  after(() => site?.close());

  test('holds the progress as it was, and the phones and the log are told what the list changed, also after a restart', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: site.url('/new') } });
    let early;
    try {
      for (const c of [
        { id: first.id, step: droppedStep, done: true },
        { id: first.id, step: keptStep, done: true },
        { id: second.id, state: 'chasing' },
        { id: third.id, state: 'obtained' },
      ]) assert.equal((await change(q, c)).status, 200);
      const before = progressBytes(dataDir);
      early = await viewText(q);
      assert.deepEqual(snapshots(dataDir, 'list'), []);

      await waitFor('the adoption', () => logLines(q).includes('item list updated to version 2 (season 16)'));
      const copies = snapshots(dataDir, 'list');
      assert.equal(copies.length, 1, copies.join());
      assert.ok(snapshotBytes(dataDir, copies[0]).equals(before), 'the list copy is not the progress from before');
      assert.deepEqual(logLines(q).filter((l) => l.startsWith('item list ') && l.includes(' replaced by ')), [expectedLine]);
      assert.ok((await viewText(q)).includes(notice), await viewText(q));
      // The checker leaves the saved progress alone.
      assert.ok(progressBytes(dataDir).equals(before));
    } finally {
      await q.stop();
    }

    // The same list again at the next start is no new list: the notice stays, no new copy.
    q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: `http://127.0.0.1:${await freePort()}` } });
    try {
      const text = await viewText(q);
      assert.ok(text.includes(notice), text);
      assert.equal(snapshots(dataDir, 'list').length, 1);
      assert.equal(logLines(q).filter((l) => l.startsWith('item list ') && l.includes(' replaced by ')).length, 1);
    } finally {
      await q.stop();
    }
    // A record of an earlier version, without the names, still reads and is told as it is.
    const record = path.join(dataDir, 'list-changes.json');
    const old = '{"added":1,"from":1,"gone":1,"steps":1,"to":2}';
    assert.deepEqual(JSON.parse(readFileSync(record, 'utf8')), named);
    writeFileSync(record, old);
    q = await startQuillmere({ dataDir, env: { QUILLMERE_UPDATE_URL: `http://127.0.0.1:${await freePort()}` } });
    try {
      const text = await viewText(q);
      assert.ok(text.includes(`"listChanges":${old},"rev":`), text);
    } finally {
      await q.stop();
    }
    // Before any list replaced another, the view is as it always was, without the member.
    assert.match(early, /^\{"dataVersion":1,"items":\{[^]*\},"rev":\d+,"update":null\}$/);
    assert.ok(!early.includes('listChanges'), early);
  });
});

test('one automatic copy per interval, taken with the first change and holding the file from before it', async () => {
  const dataDir = tempDir();
  const seeded = Buffer.from(fileForm({ [third.id]: { state: 'obtained' } }));
  writeFileSync(path.join(dataDir, 'progress.json'), seeded);
  const intervalMs = 4000;
  const q = await startQuillmere({ dataDir, env: { QUILLMERE_SNAPSHOT_SECONDS: String(intervalMs / 1000) } });
  try {
    const steps = stepsOf(first);
    assert.ok(steps.length >= 11);
    // The interval begins at the first change at the earliest, so ten changes answered
    // within it must share its one copy.
    const burstStart = Date.now();
    for (const step of steps.slice(0, 10)) assert.equal((await change(q, { id: first.id, step, done: true })).status, 200);
    const burst = Date.now() - burstStart;
    assert.ok(burst < intervalMs, `the ten changes took ${burst} ms, longer than the interval`);
    const [copy] = await waitFor('the first copy', () => snapshots(dataDir, 'hourly').length && snapshots(dataDir, 'hourly'));
    assert.deepEqual(snapshots(dataDir, 'hourly'), [copy]);
    assert.ok(snapshotBytes(dataDir, copy).equals(seeded), 'the copy is not the file from before the first change');

    // The interval runs from no later than the copy's own time, which its name holds.
    const copyTime = Date.parse(copy.replace(/^progress-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)-(\d{3})-.*$/, '$1-$2-$3T$4:$5:$6.$7Z'));
    assert.ok(copyTime >= burstStart, copy);
    // Here the time itself is under test: the next change, once the interval has passed
    // on the program's clock, must take the second copy.
    await sleep(Math.max(0, copyTime + intervalMs + 50 - Date.now()));
    const beforeLast = progressBytes(dataDir);
    assert.equal((await change(q, { id: first.id, step: steps[10], done: true })).status, 200);
    const copies = await waitFor('the second copy', () => snapshots(dataDir, 'hourly').length >= 2 && snapshots(dataDir, 'hourly'));
    // Copies are written in turn, so one wrongly taken during the burst would be here by now.
    assert.deepEqual(copies, [copy, copies[1]]);
    assert.ok(snapshotBytes(dataDir, copies[1]).equals(beforeLast), 'the second copy is not the file from before its change');
    await sleep(300);
    assert.equal(snapshots(dataDir, 'hourly').length, 2);
  } finally {
    await q.stop();
  }
});

test('a copy dated ahead of the clock is listed as such and never holds off the automatic ones', async () => {
  const dataDir = tempDir();
  // A clock once ahead, or a folder from such a PC.
  const ahead = snapshotName(Date.UTC(2030, 0, 1, 12), 'hourly');
  seed(dataDir, { [ahead]: fileForm({ [first.id]: { state: 'chasing' } }) });
  const q = await startQuillmere({ dataDir, env: { QUILLMERE_SNAPSHOT_SECONDS: '1' } });
  try {
    const steps = stepsOf(first);
    const taken = () => snapshots(dataDir, 'hourly').filter((n) => n !== ahead);
    assert.equal((await change(q, { id: first.id, step: steps[0], done: true })).status, 200);
    const [copy] = await waitFor('the first copy', () => taken().length && taken());
    // Here the time itself is under test: once the interval has passed on the program's
    // clock since the copy's own time (its name), the next change takes the second copy.
    const copyTime = Date.parse(copy.replace(/^progress-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)-(\d{3})-.*$/, '$1-$2-$3T$4:$5:$6.$7Z'));
    await sleep(Math.max(0, copyTime + 1000 + 50 - Date.now()));
    assert.equal((await change(q, { id: first.id, step: steps[0], done: false })).status, 200);
    await waitFor('the second copy', () => taken().length >= 2);
    const listed = (await list(q)).snapshots;
    assert.equal(listed[0].name, ahead, 'the copy ahead is not listed first');
    assert.deepEqual(listed.map((s) => s.ahead ?? false), [true, ...listed.slice(1).map(() => false)]);
  } finally {
    await q.stop();
  }
});

test('held at its threads from the start, the first change is answered 200 and its automatic copy is written', async (t) => {
  const why = threadLimitUnavailable();
  if (why) { t.skip(why); return; }
  const dataDir = tempDir();
  writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [third.id]: { state: 'obtained' } }));
  const q = await startQuillmere({ dataDir, env: { QUILLMERE_SNAPSHOT_SECONDS: '1' } });
  const held = holdThreads(q.child.pid);
  try {
    const before = progressBytes(dataDir);
    const r = await change(q, { id: second.id, state: 'chasing' });
    assert.equal(r.status, 200, r.text);
    assert.equal((await view(q)).rev, JSON.parse(r.text).rev, 'the view is not the change answered');
    const [copy] = await waitFor('the automatic copy', () => snapshots(dataDir, 'hourly').length && snapshots(dataDir, 'hourly'));
    assert.ok(snapshotBytes(dataDir, copy).equals(before));
  } finally {
    await q.stop();
    await held.release();
  }
});

test('many copies: the newest 30 and the newest of each recent day are kept, strays are skipped and left alone', async () => {
  const dataDir = tempDir();
  const today = todayUTC();
  // Two restore points a day for the 20 days before today; the restores alternate between
  // the late ones of yesterday (a) and the day before (b).
  const a = fileForm({ [first.id]: { state: 'chasing' } });
  const b = fileForm({ [second.id]: { state: 'obtained', steps: { [stepsOf(second)[0]]: true } } });
  const files = {};
  const early = (k) => snapshotName(today - k * dayMs + 3600000, 'hourly');
  const late = (k) => snapshotName(today - k * dayMs + 23 * 3600000, 'hourly');
  for (let k = 1; k <= 20; k++) {
    files[early(k)] = '{}';
    files[late(k)] = k === 1 ? a : k === 2 ? b : '{}';
  }
  // A stray note, and copies' names on bytes that are no progress: one newer than every
  // other seed, one the latest of five days ago, which must not take that day's place.
  const garbled = [snapshotName(Date.now() - 60000, 'hourly'), snapshotName(today - 5 * dayMs + 23.5 * 3600000, 'hourly')];
  files['notes.txt'] = 'my own notes';
  for (const name of garbled) files[name] = Buffer.from([0xff, 0xfe, 0x00, 0x7b, 0x22]);
  seed(dataDir, files);
  writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [third.id]: { state: 'chasing' } }));

  const q = await startQuillmere({ dataDir });
  try {
    const listed = await list(q);
    const names = listed.snapshots.map((s) => s.name);
    assert.equal(names.length, 40);
    assert.ok(!garbled.some((g) => names.includes(g)) && !names.includes('notes.txt'));
    assert.deepEqual(names, [...names].sort().reverse(), 'not newest first');
    assert.deepEqual(listed.snapshots.find((s) => s.name === late(2)),
      { chasing: 0, name: late(2), notInList: 0, obtained: 1, reason: 'hourly', steps: 1, stepsNotInRoutes: 0, time: today - 2 * dayMs + 23 * 3600000 });
    assert.deepEqual(listed.current, { chasing: 1, notInList: 0, obtained: 0, steps: 0, stepsNotInRoutes: 0 });

    let rev = (await view(q)).rev;
    let lastBefore;
    for (let i = 0; i < 45; i++) {
      lastBefore = progressBytes(dataDir);
      const r = await restore(q, i % 2 ? late(2) : late(1));
      assert.equal(r.status, 200, `restore ${i}: ${r.text}`);
      assert.equal(JSON.parse(r.text).rev, ++rev);
    }

    // Files named like copies that cannot be read take no place and are left alone.
    const kept = snapshots(dataDir).filter((n) => !garbled.includes(n));
    assert.ok(kept.length <= 44, `${kept.length} copies kept`);
    for (const name of garbled) assert.ok(snapshots(dataDir).includes(name), `${name} was removed`);
    const restores = snapshots(dataDir, 'restore');
    assert.equal(restores.length, 30);
    assert.ok(snapshotBytes(dataDir, restores.at(-1)).equals(lastBefore), 'the newest copy is not the state before the last restore');
    assert.equal((await list(q)).snapshots[0].name, restores.at(-1));
    assert.equal(readFileSync(path.join(backupsOf(dataDir), 'notes.txt'), 'utf8'), 'my own notes');
    assert.ok(!(await list(q)).snapshots.some((s) => garbled.includes(s.name)));
    // Days 13 and 14 back are left out: whether "the last 14 days" counts today is not pinned here.
    for (let k = 15; k <= 20; k++) assert.ok(!kept.includes(late(k)) && !kept.includes(early(k)), `a copy of ${k} days ago is kept`);
    for (let k = 1; k <= 12; k++) {
      assert.ok(!kept.includes(early(k)), `an older copy of ${k} days ago is kept`);
      assert.ok(kept.includes(late(k)), `the newest of ${k} days ago is gone`);
    }
  } finally {
    await q.stop();
  }
});

describe('a copy that cannot be written fails nothing else', () => {
  const methods = [
    // A tmpfs of its own on backups/, filled up: the progress file beside it still saves.
    ['a full disk under backups/', {
      prepare: (dir) => execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', dir]),
      break: (dir) => {
        const chunk = Buffer.alloc(4096, 120);
        try { for (;;) appendFileSync(path.join(dir, 'filler'), chunk); } catch (e) { if (e.code !== 'ENOSPC') throw e; }
      },
      mend: (dir) => rmSync(path.join(dir, 'filler')),
      cleanUp: (dir) => execFileSync('umount', [dir]),
      logged: /^could not keep a copy of the progress in backups: .*No space left on device/,
    }],
    // Root writes through permission bits, not through a read-only mount.
    ['a read-only backups/', {
      prepare: () => {},
      break: (dir) => {
        execFileSync('mount', ['--bind', dir, dir]);
        execFileSync('mount', ['-o', 'remount,bind,ro', dir]);
      },
      mend: (dir) => execFileSync('umount', [dir]),
      cleanUp: () => {},
      logged: /^could not keep a copy of the progress in backups: .*Read-only file system/,
    }],
  ];
  for (const [name, m] of methods) {
    test(name, async (t) => {
      const dataDir = tempDir();
      const dir = backupsOf(dataDir);
      mkdirSync(dir);
      try { m.prepare(dir); } catch (e) { t.skip(`cannot be made here: ${e.message}`); return; }
      let q, broken = false;
      const failures = () => logLines(q).filter((l) => l.startsWith('could not keep a copy of the progress in backups'));
      try {
        q = await startQuillmere({ dataDir, env: { QUILLMERE_SNAPSHOT_SECONDS: '1' } });
        const steps = stepsOf(first);
        assert.equal((await change(q, { id: second.id, state: 'chasing' })).status, 200);
        await waitFor('a first copy', () => snapshots(dataDir, 'hourly').length === 1);
        try { m.break(dir); } catch (e) { t.skip(`cannot be made here: ${e.message}`); return; }
        broken = true;

        // Changes over more than two intervals, so that copies are tried more than once.
        let rev = (await view(q)).rev;
        const started = Date.now();
        for (let i = 0; Date.now() - started < 2500; i++) {
          const r = await change(q, { id: first.id, step: steps[0], done: i % 2 === 0 });
          assert.equal(r.status, 200, r.text);
          assert.equal(JSON.parse(r.text).rev, ++rev);
          const poll = await q.get('/api/progress', withPin(q));
          assert.equal(poll.status, 200);
          assert.equal(JSON.parse(poll.text).rev, rev);
          await sleep(100);
        }
        await waitFor('the log line', () => failures().length > 0);
        assert.equal(failures().length, 1, failures().join('\n'));
        assert.match(failures()[0], m.logged);

        // An import needs its copy first, so it changes nothing.
        const before = await stateOf(q);
        const r = await fromPage(q, '/backups/import', foreignFixture);
        assert.equal(r.status, 500);
        assert.equal(r.text, noWayBack);
        assert.deepEqual(await stateOf(q), before);
        assert.equal(failures().length, 1);
        assert.deepEqual(readdirSync(dir).filter((n) => n.endsWith('.tmp')), [], 'a failed copy left its temporary file');

        // Once a copy is written again, the next failure is logged again.
        m.mend(dir);
        broken = false;
        const copied = snapshots(dataDir, 'hourly').length;
        await sleep(1100);
        assert.equal((await change(q, { id: third.id, state: 'chasing' })).status, 200);
        await waitFor('a copy after the mend', () => snapshots(dataDir, 'hourly').length === copied + 1);
        m.break(dir);
        broken = true;
        await sleep(1100);
        assert.equal((await change(q, { id: third.id, state: 'obtained' })).status, 200);
        await waitFor('a second log line', () => failures().length === 2);
      } finally {
        if (broken) m.mend(dir);
        await q?.stop();
        m.cleanUp(dir);
      }
    });
  }
});

test('killed while a copy is flushed: the progress and every earlier copy are whole, and the next run lists them', async () => {
  const dataDir = tempDir();
  const yesterday = snapshotName(todayUTC() - dayMs + 12 * 3600000, 'hourly');
  seed(dataDir, { [yesterday]: fileForm({ [second.id]: { state: 'obtained' } }) });
  // A first run without slow flushes saves the progress (and its first automatic copy).
  let q = await startQuillmere({ dataDir });
  assert.equal((await change(q, { id: first.id, state: 'chasing' })).status, 200);
  assert.equal((await change(q, { id: first.id, step: stepsOf(first)[0], done: true })).status, 200);
  await waitFor('the automatic copy', () => snapshots(dataDir, 'hourly').length === 2);
  const savedView = (await view(q)).items;
  await q.stop();
  const saved = progressBytes(dataDir);
  const earlier = Object.fromEntries(snapshots(dataDir).map((n) => [n, snapshotBytes(dataDir, n)]));

  q = await startQuillmere({
    dataDir,
    // A flush far longer than the test takes to see the copy and kill: the kill comes
    // during it on any machine. (This run's start flushes nothing: its files exist.)
    env: { LD_PRELOAD: path.join(root, 'build/libslow_fsync.so'), QUILLMERE_TEST_FSYNC_DELAY_MS: '60000' },
  });
  try {
    const answer = restore(q, yesterday).then((r) => r, (e) => e);
    // The copy's .tmp holds all its bytes once the write is done and the flush has begun.
    const tmp = await waitFor('the copy being flushed', () => readdirSync(backupsOf(dataDir)).find((n) =>
      n.endsWith('.tmp') && readFileSync(path.join(backupsOf(dataDir), n)).length === saved.length));
    q.child.kill('SIGKILL');
    await q.exited;
    const r = await answer;
    assert.ok(!(r.status === 200), 'the restore was answered before the kill');
    assert.ok(existsSync(path.join(backupsOf(dataDir), tmp)), 'the kill did not come during the copy');
  } finally {
    await q.stop();
  }

  assert.ok(progressBytes(dataDir).equals(saved), 'progress.json is not its last saved state');
  for (const [name, bytes] of Object.entries(earlier)) assert.ok(snapshotBytes(dataDir, name).equals(bytes), `${name} changed`);

  q = await startQuillmere({ dataDir });
  try {
    assert.deepEqual((await view(q)).items, savedView);
    const names = (await list(q)).snapshots.map((s) => s.name);
    assert.deepEqual([...names].sort(), Object.keys(earlier).sort());
    const r = await restore(q, yesterday);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual((await view(q)).items, { [second.id]: { state: 'obtained' } });
  } finally {
    await q.stop();
  }
});

describe('the backups routes serve only the backups page on this PC', () => {
  let q, restorePoint;
  before(async () => {
    const dataDir = tempDir();
    restorePoint = snapshotName(todayUTC() - dayMs, 'hourly');
    seed(dataDir, { [restorePoint]: fileForm({ [second.id]: { state: 'obtained' } }) });
    writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [first.id]: { state: 'chasing' } }));
    q = await startQuillmere({ dataDir });
  });
  after(() => q?.stop());

  const posts = () => [
    ['/backups/check', foreignFixture.toString('utf8')],
    ['/backups/import', foreignFixture.toString('utf8')],
    ['/backups/restore', JSON.stringify({ name: restorePoint })],
    ['/backups/compare', JSON.stringify({ name: restorePoint })],
  ];

  test('a peer on the LAN is refused whatever Host and Origin it names', async (t) => {
    let peer;
    try { peer = joinedNamespace(); } catch (e) { t.skip(e.message); return; }
    try {
      const before = await stateOf(q);
      const routes = [['GET', '/backups'], ['GET', '/backups/list'], ['GET', '/backups/download'],
        ...posts().map(([p, body]) => ['POST', p, body])];
      for (const host of [`127.0.0.1:${q.port}`, `${peer.hostAddr}:${q.port}`]) {
        for (const [method, p, body] of routes) {
          const r = requestFrom(peer.ns, q.port, {
            method, path: p, host, address: peer.hostAddr, headers: { Origin: `http://${host}` }, body,
          });
          const what = `${method} ${p} as ${host}`;
          assert.equal(r.status, 403, what);
          assert.equal(r.headers['content-type'], 'text/plain', what);
          assert.equal(r.text, refusedPage, what);
        }
      }
      assert.deepEqual(await stateOf(q), before);
    } finally {
      peer.remove();
    }
  });

  test('on this PC a POST without the page\'s own origin changes nothing', async () => {
    const before = await stateOf(q);
    const origins = [undefined, 'http://evil.example', 'null', `http://localhost:${q.port}`,
      `https://127.0.0.1:${q.port}`, `http://127.0.0.1:${q.port + 1}`];
    for (const [p, body] of posts()) {
      for (const origin of origins) {
        const r = await request(q.port, { method: 'POST', path: p, body, headers: origin === undefined ? {} : { Origin: origin } });
        const what = `${p} from ${origin}`;
        assert.equal(r.status, 403, what);
        assert.equal(r.headers['content-type'], 'application/json', what);
        assert.equal(r.text, refusedOrigin, what);
      }
    }
    assert.deepEqual(await stateOf(q), before);
  });

  test('a Host of another name (a rebound DNS name) is refused; localhost is this PC', async () => {
    const before = await stateOf(q);
    for (const host of ['evil.example', 'localhost.evil.example', '127.0.0.1.nip.io'].map((h) => `${h}:${q.port}`)
      .concat(`127.0.0.1:${q.port + 1}`)) {
      for (const [method, p, body] of [['GET', '/backups'], ['GET', '/backups/list'], ['GET', '/backups/download'],
        ...posts().map(([pp, bb]) => ['POST', pp, bb])]) {
        const r = await request(q.port, { method, path: p, host, body, headers: { Origin: `http://${host}` } });
        assert.equal(r.status, 403, `${method} ${p} as ${host}`);
        assert.equal(r.text, refusedPage, `${method} ${p} as ${host}`);
      }
    }
    assert.deepEqual(await stateOf(q), before);

    const page = await request(q.port, { path: '/backups', host: `localhost:${q.port}` });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    assert.ok(page.body.equals(builtPage('backups.html')), 'not the backups page');
    const checked = await request(q.port, {
      method: 'POST', path: '/backups/check', host: `localhost:${q.port}`, headers: { Origin: `http://localhost:${q.port}` }, body: '{}',
    });
    assert.equal(checked.status, 200, checked.text);
  });
});

describe('restore and import', () => {
  test('each takes one copy of the state before, raises rev by one and shows what it brought', async () => {
    const dataDir = tempDir();
    const yesterday = snapshotName(todayUTC() - dayMs + 6 * 3600000, 'hourly');
    const restored = { [second.id]: { state: 'obtained', steps: { [stepsOf(second)[1]]: true } } };
    seed(dataDir, { [yesterday]: fileForm(restored) });
    writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [first.id]: { state: 'chasing' } }));
    const q = await startQuillmere({ dataDir });
    try {
      const steps = [
        ['restore', () => restore(q, yesterday), restored, { point: todayUTC() - dayMs + 6 * 3600000 }],
        ['import', () => fromPage(q, '/backups/import', foreignFixture), JSON.parse(foreignFixture), {}],
      ];
      // Nothing to tell before the first: the view is as it always was.
      assert.match(await viewText(q), /^\{"dataVersion":1,"items":\{[^]*\},"rev":\d+,"update":null\}$/);
      for (const [reason, run, expected, point] of steps) {
        const rev = (await view(q)).rev;
        const before = progressBytes(dataDir);
        const copies = snapshots(dataDir);
        const startedAt = Date.now();
        const r = await run();
        const answeredAt = Date.now();
        assert.equal(r.status, 200, r.text);
        assert.equal(r.text, `{"rev":${rev + 1}}`);
        const added = snapshots(dataDir).filter((n) => !copies.includes(n));
        assert.equal(added.length, 1, `${reason}: ${added.join()}`);
        assert.ok(added[0].endsWith(`-${reason}.json`), added[0]);
        assert.ok(snapshotBytes(dataDir, added[0]).equals(before), `the ${reason} copy is not the state before`);
        const text = await viewText(q);
        const v = JSON.parse(text);
        assert.equal(v.rev, rev + 1);
        assert.deepEqual(v.items, expected);
        assert.deepEqual(JSON.parse(progressBytes(dataDir)), expected);
        // Every phone is told: how, when, the point's own time for a restore, and its rev,
        // in the view between the items and "rev".
        const { at, ...told } = v.replaced;
        assert.ok(at >= startedAt && at <= answeredAt, `replaced at ${at}, not between ${startedAt} and ${answeredAt}`);
        assert.deepEqual(told, { how: reason, ...point, rev: rev + 1 });
        assert.ok(text.includes(`},"replaced":${JSON.stringify(v.replaced)},"rev":${rev + 1},`), text);
        // A change of a phone's own keeps it there.
        assert.equal((await change(q, { id: third.id, state: 'chasing' })).status, 200);
        assert.deepEqual((await view(q)).replaced, v.replaced);
        assert.equal((await change(q, { id: third.id, state: '' })).status, 200);
      }
    } finally {
      await q.stop();
    }
  });

  test('a name that is not in the list finds nothing and changes nothing', async () => {
    const dataDir = tempDir();
    const inList = snapshotName(todayUTC() - dayMs, 'hourly');
    const outside = snapshotName(todayUTC() - 2 * dayMs, 'hourly');
    seed(dataDir, { [inList]: fileForm({ [second.id]: { state: 'obtained' } }), 'notes.txt': '{}' });
    // Restorable bytes beside the folder, under a name the program could have written.
    writeFileSync(path.join(dataDir, outside), fileForm({ [third.id]: { state: 'obtained' } }));
    writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [first.id]: { state: 'chasing' } }));
    const q = await startQuillmere({ dataDir });
    try {
      const before = await stateOf(q);
      for (const name of [snapshotName(Date.now() - 1000, 'hourly'), 'notes.txt', `../${outside}`, '../progress.json',
        `../backups/${inList}`, `./${inList}`, `${inList}/../${inList}`, `..%2F${outside}`, path.join(dataDir, outside), '']) {
        const r = await restore(q, name);
        assert.equal(r.status, 404, name);
        assert.equal(r.text, gone, name);
      }
      assert.deepEqual(await stateOf(q), before);
    } finally {
      await q.stop();
    }
  });
});

test('a restore point\'s differences from now, by name, and none for a point just like now', async () => {
  const dataDir = tempDir();
  const [s0, s1] = stepsOf(first);
  const now = { [first.id]: { state: 'obtained', steps: { [s0]: true } }, [second.id]: { state: 'chasing' } };
  const other = {
    [first.id]: { state: 'chasing', steps: { [s0]: true, [s1]: true, 'nowhere/x': true } },
    [third.id]: { state: 'obtained', steps: { [stepsOf(third)[0]]: false } },
    999001: { state: 'chasing' },
  };
  const differs = snapshotName(todayUTC() - dayMs, 'hourly');
  const same = snapshotName(todayUTC() - dayMs + 1000, 'hourly');
  seed(dataDir, { [differs]: fileForm(other), [same]: fileForm(now) });
  writeFileSync(path.join(dataDir, 'progress.json'), fileForm(now));
  const q = await startQuillmere({ dataDir });
  try {
    const before = await stateOf(q);
    const compare = (name) => fromPage(q, '/backups/compare', JSON.stringify({ name }));
    const r = await compare(differs);
    assert.equal(r.status, 200, r.text);
    assert.equal(r.headers['content-type'], 'application/json');
    const side = (state, steps, stepsOutside = 0) => ({ state, steps, stepsOutside });
    assert.deepEqual(JSON.parse(r.text), {
      changes: [
        { id: String(first.id), name: first.name, now: side('obtained', 1), point: side('chasing', 2, 1), sameSteps: false,
          total: new Set(stepsOf(first)).size },
        { id: String(second.id), name: second.name, now: side('chasing', 0), point: side('', 0), sameSteps: true,
          total: new Set(stepsOf(second)).size },
        { id: String(third.id), name: third.name, now: side('', 0), point: side('obtained', 0), sameSteps: true,
          total: new Set(stepsOf(third)).size },
        { id: '999001', now: side('', 0), point: side('chasing', 0), sameSteps: true },
      ],
      more: 0,
      name: differs,
    });
    assert.equal((await compare(same)).text, `{"changes":[],"more":0,"name":"${same}"}`);
    assert.equal((await compare('../progress.json')).text, gone);
    assert.equal((await compare(snapshotName(Date.now(), 'hourly'))).status, 404);
    assert.equal((await fromPage(q, '/backups/compare', 'not json')).status, 400);
    assert.deepEqual(await stateOf(q), before, 'a comparison changed something');
  } finally {
    await q.stop();
  }
});

describe('the checked import', () => {
  let q;
  before(async () => {
    const dataDir = tempDir();
    writeFileSync(path.join(dataDir, 'progress.json'), fileForm({ [first.id]: { state: 'chasing' } }));
    q = await startQuillmere({ dataDir });
  });
  after(() => q?.stop());

  test('names what the list does not know, counts the rest, and the import keeps it all', async () => {
    const before = await stateOf(q);
    const r = await fromPage(q, '/backups/check', foreignFixture);
    assert.equal(r.status, 200, r.text);
    assert.equal(r.headers['content-type'], 'application/json');
    // Counted as the phones count: 77 and its step are not in the list, nor is one step of
    // a listed item in its routes; each is counted apart.
    assert.deepEqual(JSON.parse(r.text), {
      chasing: 1, items: 3, notInList: 1, notes: 0, obtained: 1, obtainedDates: 0, steps: 2, stepsNotInRoutes: 1,
      unknownItems: [{ id: '77' }],
      unknownSteps: [{ id: String(first.id), name: first.name, step: 'tidewife-morrow/gather' }],
    });
    assert.deepEqual(await stateOf(q), before, 'the check changed something');

    const imported = await fromPage(q, '/backups/import', foreignFixture);
    assert.equal(imported.status, 200, imported.text);
    assert.deepEqual(JSON.parse(progressBytes(q.dataDir)), JSON.parse(foreignFixture));
  });

  test('a wrong or damaged file is refused in the player\'s words, with the parser\'s below, and changes nothing', async () => {
    const rows = [
      ['the item list', readFileSync(path.join(root, 'assets/items.json'), 'utf8'), itemList],
      ['an item list by its version alone', '{"dataVersion": 4}', itemList],
      ['garbage', '\x00\x01PK\x03\x04 not json at all', notProgress],
      ['empty', '', notProgress],
      ['an array', '[]', notProgress],
      ['null', 'null', notProgress],
      ['bytes after the object', '{} {}', notProgress],
      ['a state that is a number', `{"${first.id}": {"state": 1}}`, notProgress],
      ['steps that are not an object', `{"${first.id}": {"steps": true}}`, notProgress],
      ['a step that is not true or false', `{"${first.id}": {"steps": {"${stepsOf(first)[0]}": 1}}}`, notProgress],
    ];
    const before = await stateOf(q);
    for (const [what, body, said] of rows) {
      for (const p of ['/backups/check', '/backups/import']) {
        const r = await fromPage(q, p, body);
        assert.equal(r.status, 400, `${p}: ${what}`);
        assert.equal(r.headers['content-type'], 'application/json');
        const answer = JSON.parse(r.text);
        assert.deepEqual(Object.keys(answer), ['detail', 'error'], r.text);
        assert.equal(answer.error, said, `${p}: ${what}`);
        assert.ok(answer.detail.length > 0 && !answer.detail.includes('Quillmere'), `${p}: ${what}: ${answer.detail}`);
      }
    }
    assert.deepEqual(await stateOf(q), before);
  });

  test('after an import with unknown items the PC counts what the phones count', async () => {
    const file = { ...JSON.parse(foreignFixture), 999001: { state: 'chasing' }, 999002: { state: 'obtained', steps: { 'x/y': true } } };
    const imported = await fromPage(q, '/backups/import', JSON.stringify(file));
    assert.equal(imported.status, 200, imported.text);
    // The phone's rule, from the view and the list it fetches: the list's items by state,
    // and the checked steps of their routes.
    const { items } = await view(q);
    const phone = { chasing: 0, obtained: 0, steps: 0 };
    for (const item of builtin.items) {
      const entry = items[item.id];
      if (!entry) continue;
      if (entry.state in phone) phone[entry.state]++;
      phone.steps += stepsOf(item).filter((s) => entry.steps?.[s] === true).length;
    }
    assert.deepEqual(phone, { chasing: 1, obtained: 1, steps: 2 });
    assert.deepEqual((await list(q)).current, { ...phone, notInList: 3, stepsNotInRoutes: 1 });
  });

  test('a file of up to 4 MiB is read, a larger one refused', async () => {
    const padded = (n) => Buffer.concat([Buffer.from('{}'), Buffer.alloc(n - 2, ' ')]);
    const before = await stateOf(q);
    for (const p of ['/backups/check', '/backups/import']) {
      const size = 4 * MiB + 1;
      const head = `POST ${p} HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\nOrigin: http://127.0.0.1:${q.port}\r\nContent-Length: ${size}\r\n\r\n`;
      const { answer } = await streamRequest(q.port, [Buffer.from(head), padded(size)]);
      assert.match(answer, /^HTTP\/1\.1 413 /, `${p}: ${answer.slice(0, 100)}`);
      assert.ok(answer.endsWith('\r\n\r\n{"error":"That file is too large to be a progress file."}'), answer);
    }
    assert.deepEqual(await stateOf(q), before);

    const atLimit = await fromPage(q, '/backups/check', padded(4 * MiB));
    assert.equal(atLimit.status, 200, `exactly 4 MiB: ${atLimit.text}`);
    assert.equal(JSON.parse(atLimit.text).items, 0);
  });
});

test('the download is the progress file under today\'s local date', async () => {
  // A zone whose date differs from UTC's now, so that a name written from UTC is caught.
  const offsetHours = new Date().getUTCHours() < 12 ? -12 : 14;
  const localDate = () => new Date(Date.now() + offsetHours * 3600000).toISOString().slice(0, 10);
  const q = await startQuillmere({ env: { TZ: `QMT${offsetHours < 0 ? '+' : '-'}${Math.abs(offsetHours)}` } });
  try {
    const check = async (expected) => {
      const dates = [localDate()];
      const r = await q.get('/backups/download');
      dates.push(localDate());
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-type'], 'application/json');
      assert.ok(dates.some((d) => r.headers['content-disposition'] === `attachment; filename="quillmere-progress-${d}.json"`),
        `${r.headers['content-disposition']} for ${dates.join(' or ')}`);
      assert.ok(r.body.equals(expected()), r.text);
    };
    await check(() => Buffer.from('{}'));
    assert.equal((await change(q, { id: first.id, step: stepsOf(first)[0], done: true })).status, 200);
    await check(() => progressBytes(q.dataDir));
  } finally {
    await q.stop();
  }
});
