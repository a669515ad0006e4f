import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, appendFileSync, rmSync, readdirSync, mkdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startQuillmere, request, tempDir, root, sleep } from '../lib/quillmere.mjs';

// Every (item, step key) pair of the built-in list, in a fixed shuffled order so that
// neighbouring changes hit different items and clients share items.
const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
const pairs = [];
for (const item of builtin.items) {
  const keys = new Set(item.routes.flatMap((r) => builtin.sources[r.source].steps.map((s) => `${r.source}/${s.id}`)));
  for (const step of keys) pairs.push({ id: item.id, step });
}
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
for (let i = pairs.length - 1; i > 0; i--) {
  const j = Math.floor(random() * (i + 1));
  [pairs[i], pairs[j]] = [pairs[j], pairs[i]];
}

const check = ({ id, step }) => JSON.stringify({ id, step, done: true });
const post = (q, body) => request(q.port, { method: 'POST', path: '/api/progress', headers: { 'X-Pin': q.pin() }, body });
const getView = async (q) => JSON.parse((await q.get('/api/progress', { headers: { 'X-Pin': q.pin() } })).text);
const checked = (items, { id, step }) => items[id]?.steps?.[step] === true;
const countChecked = (items) => Object.values(items).reduce((n, e) => n + Object.keys(e.steps ?? {}).length, 0);
const saveFailed = JSON.stringify({ error: 'The PC could not save that. Check that its disk is not full.' });

describe('a save that fails loses nothing that was acknowledged', () => {
  const methods = [
    // Root ignores permission bits, but not the immutable flag: no file can be made in the folder.
    ['a read-only data folder', {
      dataDir: () => tempDir(),
      break: (dir) => execFileSync('chattr', ['+i', dir]),
      mend: (dir) => execFileSync('chattr', ['-i', dir]),
      logged: /could not save progress: open .*progress\.json\.tmp: Operation not permitted/,
    }],
    // A small file system filled to the last page: the log line still fits in its file's page.
    ['a full disk', {
      dataDir: () => {
        const dir = tempDir();
        execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', dir]);
        return dir;
      },
      break: (dir) => {
        const chunk = Buffer.alloc(4096, 120);
        try { for (;;) appendFileSync(path.join(dir, 'filler'), chunk); } catch (e) { if (e.code !== 'ENOSPC') throw e; }
      },
      mend: (dir) => rmSync(path.join(dir, 'filler')),
      cleanUp: (dir) => execFileSync('umount', [dir]),
      logged: /could not save progress: write .*: No space left on device/,
    }],
  ];
  for (const [name, m] of methods) {
    test(name, async (t) => {
      let dir;
      try { dir = m.dataDir(); } catch (e) { t.skip(`cannot be made here: ${e.message}`); return; }
      const q = await startQuillmere({ dataDir: dir });
      let broken = false;
      try {
        const [a, b, c] = pairs;
        assert.equal((await post(q, check(a))).status, 200);
        const before = await getView(q);
        try { m.break(dir); } catch (e) { t.skip(`cannot be made here: ${e.message}`); return; }
        broken = true;

        const r = await post(q, check(b));
        assert.equal(r.status, 500);
        assert.equal(r.text, saveFailed);
        assert.deepEqual(await getView(q), before);
        assert.match(q.log(), m.logged);

        m.mend(dir);
        broken = false;
        const next = await post(q, check(c));
        assert.equal(next.status, 200);
        assert.equal(JSON.parse(next.text).rev, before.rev + 1);
        const onDisk = JSON.parse(readFileSync(path.join(dir, 'progress.json'), 'utf8'));
        assert.ok(checked(onDisk, a) && checked(onDisk, c) && !checked(onDisk, b), JSON.stringify(onDisk));
      } finally {
        if (broken) m.mend(dir);
        await q.stop();
        m.cleanUp?.(dir);
      }
    });
  }
});

test('eight clients posting 200 changes each at once', async () => {
  const q = await startQuillmere();
  try {
    const rev0 = (await getView(q)).rev;
    const clients = 8, each = 200;
    const views = [];
    const acknowledged = [];
    await Promise.all(Array.from({ length: clients }, async (_, k) => {
      const mine = pairs.slice(k * each, (k + 1) * each);
      for (let i = 0; i < mine.length; i++) {
        const r = await post(q, check(mine[i]));
        assert.equal(r.status, 200, r.text);
        const view = JSON.parse(r.text);
        views.push(view);
        acknowledged.push(mine[i]);
        // The answer holds this change and every earlier one of this client.
        for (let j = 0; j <= i; j++) assert.ok(checked(view.items, mine[j]), `client ${k} change ${j} missing at rev ${view.rev}`);
      }
    }));

    // Each saved change adds one step and one to rev, so a whole view has exactly
    // rev - rev0 steps; a half-applied or lost change breaks that.
    const revs = new Set(views.map((v) => v.rev));
    assert.equal(revs.size, clients * each);
    for (const v of views) assert.equal(countChecked(v.items), v.rev - rev0, `rev ${v.rev}`);
    assert.equal(Math.max(...revs), rev0 + clients * each);

    const onDisk = JSON.parse(readFileSync(path.join(q.dataDir, 'progress.json'), 'utf8'));
    for (const p of acknowledged) assert.ok(checked(onDisk, p), JSON.stringify(p));
    assert.deepEqual((await getView(q)).items, onDisk);
  } finally {
    await q.stop();
  }
});

test('killed at random moments during a stream of changes, 20 times', async () => {
  const dataDir = tempDir();
  const acknowledged = [];
  let next = 0, killedMidStream = 0;
  for (let round = 0; round < 20; round++) {
    const q = await startQuillmere({ dataDir });
    const budget = pairs.slice(next, next + 180);
    next += budget.length;
    let inFlight = 0;
    // Four clients stream changes until the process dies under them.
    const streams = Array.from({ length: 4 }, async (_, k) => {
      for (let i = k; i < budget.length; i += 4) {
        inFlight++;
        try {
          const r = await post(q, check(budget[i]));
          assert.equal(r.status, 200, r.text);
          acknowledged.push(budget[i]);
        } catch (e) {
          if (e.code === 'ERR_ASSERTION') throw e;
          return; // the connection died with the process
        } finally {
          inFlight--;
        }
      }
    });
    await sleep(5 + random() * 120);
    if (inFlight > 0) killedMidStream++;
    q.child.kill('SIGKILL');
    await q.exited;
    await Promise.all(streams);

    const text = readFileSync(path.join(dataDir, 'progress.json'), 'utf8');
    let onDisk;
    assert.doesNotThrow(() => { onDisk = JSON.parse(text); }, `round ${round}: ${text.slice(0, 200)}`);
    for (const p of acknowledged) assert.ok(checked(onDisk, p), `round ${round}: ${JSON.stringify(p)} lost`);
  }
  // Otherwise the kills fell between streams and showed nothing.
  assert.ok(killedMidStream >= 15, `only ${killedMidStream} kills hit a running stream`);
  const q = await startQuillmere({ dataDir });
  try {
    assert.deepEqual(readdirSync(dataDir).filter((n) => n.includes('damaged')), []);
    const items = (await getView(q)).items;
    for (const p of acknowledged) assert.ok(checked(items, p));
  } finally {
    await q.stop();
  }
});
