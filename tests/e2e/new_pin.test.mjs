import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, tempDir } from '../lib/quillmere.mjs';
import { ip, addNamespace, removeNamespace, requestFrom } from '../lib/netns.mjs';

const pinFile = (q) => readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8');
const progressWith = async (q, pin) => (await q.get('/api/progress', { headers: { 'X-Pin': pin } })).status;
const DONE = 'A new PIN was made. Every phone must scan the new code or type the new PIN.';
const makePin = (q, headers = { Origin: `http://127.0.0.1:${q.port}` }) => q.get('/connect/pin', { method: 'POST', headers });

describe('a new PIN from the pairing page', () => {
  test('is asked for before it is made, and the page it leads to says it was done', async () => {
    const q = await startQuillmere();
    try {
      const old = q.pin();
      const page = (await q.get('/connect')).text;
      // The one form that makes it is inside the step that asks first.
      const confirm = page.slice(page.indexOf('<details class="confirm">'), page.indexOf('</details>', page.indexOf('<details class="confirm">')));
      assert.match(confirm, /^<details class="confirm"><summary>Make a new PIN<\/summary>/);
      assert.match(confirm, /Every phone must pair again: each must scan the new code or type the new PIN\.[\s\S]*<form method="post" action="\/connect\/pin"><button type="submit">Yes, make a new PIN<\/button><\/form>/);
      assert.equal(page.split('action="/connect/pin"').length, 2, 'no other form makes one');
      assert.ok(!page.includes(DONE));
      assert.equal(pinFile(q), old, 'showing the page made nothing');

      const made = await makePin(q);
      assert.equal(made.status, 303);
      assert.equal(made.headers.location, '/connect?made=1');
      const after = await q.get(made.headers.location);
      assert.equal(after.status, 200);
      assert.ok(after.text.includes(`<p class="done" role="status">${DONE}</p>`), after.text);
      assert.ok(after.text.includes(`<code>${pinFile(q)}</code>`));
      assert.ok(!(await q.get('/connect?made=2')).text.includes(DONE));
    } finally {
      await q.stop();
    }
  });

  test('is the only one accepted at once, is shown on the page, and survives a restart', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir });
    try {
      const old = q.pin();
      // Phones locked out under the old PIN may pair with the new one at once.
      for (let i = 0; i < 5; i++) assert.equal(await progressWith(q, 'wrong'), 401);
      assert.equal(await progressWith(q, old), 429);
      const made = await makePin(q);
      assert.equal(made.status, 303);
      assert.equal(made.headers.location, '/connect?made=1');
      const pin = pinFile(q);
      assert.match(pin, /^[0-9]{6}$/);
      assert.notEqual(pin, old);
      assert.equal(await progressWith(q, old), 401);
      assert.equal(await progressWith(q, pin), 200);
      const page = await q.get('/connect');
      assert.ok(page.text.includes(`<code>${pin}</code>`));
      assert.ok(page.text.includes(`/#pin=${pin}`) || page.text.includes('data:image/png'));
      assert.match(q.log(), /a new PIN was made on the pairing page/);
      assert.ok(!q.log().includes(pin), 'the PIN is never logged');
    } finally {
      await q.stop();
    }
    q = await startQuillmere({ dataDir });
    try {
      assert.equal(await progressWith(q, pinFile(q)), 200);
    } finally {
      await q.stop();
    }
  });

  test('that cannot be saved changes nothing and the page says so', async (t) => {
    const q = await startQuillmere();
    const dir = q.dataDir;
    // Read-only for root too: a read-only bind mount of the data folder over itself.
    const bind = spawnSync('mount', ['--bind', dir, dir]);
    if (bind.status !== 0) {
      await q.stop();
      assert.fail(`cannot bind-mount the data folder (needs root): ${bind.stderr}`);
    }
    try {
      assert.equal(spawnSync('mount', ['-o', 'remount,ro,bind', dir, dir]).status, 0);
      const old = q.pin();
      const made = await makePin(q);
      assert.equal(made.status, 500);
      assert.ok(made.text.includes('Quillmere could not save a new PIN, so the old one still works.'), made.text);
      assert.ok(made.text.includes(`<code>${old}</code>`));
      assert.equal(await progressWith(q, old), 200);
      // (The log is in the same read-only folder, so it cannot say so here.)
      assert.equal(pinFile(q).trim(), old);
    } finally {
      spawnSync('umount', [dir]);
      await q.stop();
    }
  });
});

describe('a request for a new PIN that is not from the page on this PC', () => {
  const ns = `qm-pin-${process.pid}`;
  const hostSide = `qmn${process.pid}`;
  const nsSide = `qmo${process.pid}`;
  const n = process.pid % 16384;
  const hostAddr = `10.215.${n >> 6}.${(n & 63) * 4 + 1}`;
  let q;

  before(async () => {
    q = await startQuillmere();
    addNamespace(ns);
    ip('link', 'add', hostSide, 'type', 'veth', 'peer', 'name', nsSide, 'netns', ns);
    ip('addr', 'add', `${hostAddr}/30`, 'dev', hostSide);
    ip('link', 'set', hostSide, 'up');
    ip('-n', ns, 'addr', 'add', `10.215.${n >> 6}.${(n & 63) * 4 + 2}/30`, 'dev', nsSide);
    ip('-n', ns, 'link', 'set', nsSide, 'up');
  });
  after(async () => {
    removeNamespace(ns);
    spawnSync('ip', ['link', 'del', hostSide]);
    await q?.stop();
  });

  test('is refused and changes nothing', async () => {
    const pin = q.pin();
    const asked = [
      ['another device', requestFrom(ns, q.port, { method: 'POST', path: '/connect/pin', address: hostAddr, host: `127.0.0.1:${q.port}`, headers: { Origin: `http://127.0.0.1:${q.port}` } })],
      ['no origin', makePin(q, {})],
      ['another web site', makePin(q, { Origin: 'https://example.com' })],
      ['a form on a file', makePin(q, { Origin: 'null' })],
      ['a rebound name', q.get('/connect/pin', { method: 'POST', host: `quillmere.example:${q.port}`, headers: { Origin: `http://quillmere.example:${q.port}` } })],
    ];
    for (const [what, reply] of asked) {
      const r = await reply;
      assert.equal(r.status, 403, what);
      assert.ok(!r.text.includes(pin), what);
    }
    assert.equal(pinFile(q).trim(), pin);
    assert.equal(await progressWith(q, pin), 200);
  });
});
