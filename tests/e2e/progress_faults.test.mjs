import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, appendFileSync, rmSync, readdirSync, mkdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startQuillmere, request, tempDir, root, postChange } from '../lib/quillmere.mjs';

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


test('killed at random moments during a stream of changes, 20 times', async (t) => {
  const dataDir = tempDir();
  const rounds = 20;
  const acknowledged = [];
  // Taken in turn by every stream of every run, so that each change is sent once and an
  // acknowledged change can only be on disk because that very answer saved it.
  let next = 0;
  const onWireAtKill = [];
  let savedUnanswered = 0;
  const servesAll = async (q, when) => {
    assert.deepEqual(readdirSync(dataDir).filter((n) => n.includes('damaged')), [], when);
    const items = (await getView(q)).items;
    for (const p of acknowledged) assert.ok(checked(items, p), `${when}: ${JSON.stringify(p)} not served`);
  };
  for (let round = 0; round < rounds; round++) {
    const q = await startQuillmere({ dataDir });
    if (round > 0) await servesAll(q, `restart ${round}`);
    const pin = q.pin();
    // The kill is armed by a seeded number of acknowledged answers and comes as the next
    // change has been sent, whatever the speed of the machine or the grouping of saves.
    const killAfter = 1 + Math.floor(random() * 60);
    let answered = 0, armed = false, killed = false;
    const onWire = new Map();
    const kill = () => {
      if (killed) return;
      killed = true;
      q.child.kill('SIGKILL');
    };
    const stream = async () => {
      while (!killed) {
        assert.ok(next < pairs.length, 'out of distinct changes');
        const p = pairs[next++];
        const token = Symbol('change');
        let r;
        try {
          r = await postChange(q.port, pin, '/api/progress', check(p), () => {
            onWire.set(token, p);
            if (armed && !killed) {
              onWireAtKill.push([...onWire.values()]);
              kill();
            }
          });
        } catch (e) {
          if (killed) return; // the connection died with the process
          throw e;
        } finally {
          onWire.delete(token);
        }
        assert.equal(r.status, 200, r.text);
        acknowledged.push(p);
        if (++answered === killAfter) armed = true;
      }
    };
    // Four clients stream changes until the process dies under them; a failure ends the run.
    const streams = Array.from({ length: 4 }, () => stream().catch((e) => { kill(); throw e; }));
    const settled = await Promise.allSettled(streams);
    await q.exited;
    for (const s of settled) if (s.status === 'rejected') throw s.reason;
    assert.equal(onWireAtKill.length, round + 1, `round ${round}: the process was not killed by the stream`);

    const text = readFileSync(path.join(dataDir, 'progress.json'), 'utf8');
    let onDisk;
    assert.doesNotThrow(() => { onDisk = JSON.parse(text); }, `round ${round}: ${text.slice(0, 200)}`);
    for (const p of acknowledged) assert.ok(checked(onDisk, p), `round ${round}: ${JSON.stringify(p)} lost`);
    savedUnanswered += onWireAtKill[round].filter((p) => checked(onDisk, p) && !acknowledged.includes(p)).length;
  }
  // Each kill came from a change on its way in, while the streams ran.
  const hits = onWireAtKill.filter((changes) => changes.length > 0).length;
  const onWireTotal = onWireAtKill.reduce((n, changes) => n + changes.length, 0);
  t.diagnostic(`${hits} of ${rounds} kills hit a running stream, with ${onWireTotal} changes sent and unanswered ` +
    `(${savedUnanswered} of them saved before the kill); ${acknowledged.length} changes acknowledged`);
  assert.equal(hits, rounds, `only ${hits} kills hit a running stream`);
  const q = await startQuillmere({ dataDir });
  try {
    await servesAll(q, 'the last restart');
  } finally {
    await q.stop();
  }
});
