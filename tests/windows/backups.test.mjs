import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { root, freePort, request, waitForPing, sleep } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, readLog, stopWine, waitFor } from '../lib/wine.mjs';

const json = (r) => JSON.parse(r.text);

describe('Quillmere.exe restore points', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('a new list at start, an automatic copy, a large import and a restore, on Windows file and socket calls', async () => {
    const { dir, windowsPath } = sharedDataDir();
    const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
    const [dropped, kept] = builtin.items;
    // A downloaded list without the first item, which the player was chasing.
    writeFileSync(path.join(dir, 'items.json'), JSON.stringify({ ...builtin, dataVersion: 2, items: builtin.items.slice(1) }));
    const before = `{\n "${dropped.id}": {\n  "state": "chasing"\n }\n}`;
    writeFileSync(path.join(dir, 'progress.json'), before);
    // The last run used the built-in list.
    writeFileSync(path.join(dir, 'list-changes.json'), '{"to":1}');
    mkdirSync(path.join(dir, 'backups', 'a folder'), { recursive: true });
    writeFileSync(path.join(dir, 'backups', 'notes.txt'), 'not a restore point');

    const port = await freePort();
    const env = { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1', QUILLMERE_SNAPSHOT_SECONDS: '1' };
    const run = startExe([], env);
    try {
      await waitForPing(port, 60000);
      const pin = readFileSync(path.join(dir, 'pin.txt'), 'utf8').trim();
      const view = async () => json(await request(port, { path: '/api/progress', headers: { 'X-Pin': pin } }));
      assert.deepEqual((await view()).listChanges, { added: 0, from: 1, gone: 1, goneItems: [{ id: String(dropped.id), name: dropped.name }], steps: 0, to: 2 });
      assert.match(readLog(dir), /item list 1 replaced by 2: 0 items added, 1 items gone that have progress, 0 checked steps no longer in the list/);

      // An automatic copy comes only a full interval (1 s here) after the newest copy, the
      // list's of the start: a time that is the point, not a wait for the program, and a busy
      // machine only makes it longer.
      await sleep(1100);
      const saved = await request(port, { method: 'POST', path: '/api/progress', headers: { 'X-Pin': pin }, body: JSON.stringify({ id: kept.id, state: 'obtained' }) });
      assert.equal(saved.status, 200);
      const origin = { Origin: `http://127.0.0.1:${port}` };
      // Written by the copies' own thread after the save has been answered.
      let listed;
      await waitFor(async () => {
        listed = json(await request(port, { path: '/backups/list' }));
        return listed.snapshots.length === 2;
      }, { every: 100 });
      assert.deepEqual(listed.snapshots.map((s) => s.reason), ['hourly', 'list']);
      for (const s of listed.snapshots) assert.equal(readFileSync(path.join(dir, 'backups', s.name), 'utf8'), before);

      // Well past the 4096 bytes that a change may bring.
      const big = {};
      for (let i = 0; i < 2000; i++) big[String(900000 + i)] = { state: 'chasing' };
      big[kept.id] = { state: 'obtained' };
      const body = JSON.stringify(big);
      assert.ok(body.length > 50000);
      const rev = (await view()).rev;
      const report = await request(port, { method: 'POST', path: '/backups/check', headers: origin, body });
      assert.equal(report.status, 200, report.text);
      assert.equal(json(report).unknownItems.length, 2000);
      const imported = await request(port, { method: 'POST', path: '/backups/import', headers: origin, body });
      assert.equal(imported.status, 200, imported.text);
      assert.equal(json(imported).rev, rev + 1);
      assert.equal(Object.keys((await view()).items).length, 2001);

      const restored = await request(port, { method: 'POST', path: '/backups/restore', headers: origin, body: JSON.stringify({ name: listed.snapshots[1].name }) });
      assert.equal(restored.status, 200, restored.text);
      assert.deepEqual((await view()).items, { [dropped.id]: { state: 'chasing' } });
      assert.equal((await view()).rev, rev + 2);
      const names = readdirSync(path.join(dir, 'backups')).filter((n) => n.endsWith('.json')).map((n) => n.replace(/^progress-\d{8}-\d{6}-\d{3}-/, ''));
      assert.deepEqual(names.sort(), ['hourly.json', 'import.json', 'list.json', 'restore.json']);
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
  });
});
