// The exe archives the season that ended when a start brings a list of the next one:
// both characters' files and the old list in a folder of their own, the oldest of 21
// archives removed with its folder, and a fresh start that empties both files after
// their restore points.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { root, freePort, request, waitForPing } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, stopWine } from '../lib/wine.mjs';

describe('Quillmere.exe seasons', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('a start with the next season\'s list archives both characters and the old list, and a fresh start empties both', async () => {
    const { dir, windowsPath } = sharedDataDir();
    const builtinBytes = readFileSync(path.join(root, 'assets/items.json'));
    const builtin = JSON.parse(builtinBytes);
    const [first, second] = builtin.items;
    const next = { ...builtin, dataVersion: 2, season: builtin.season + 1, seasonName: 'Season of the Hollow Bell' };
    const port = await freePort();
    const env = { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' };
    const call = (pin, method, p, body) =>
      request(port, { method, path: p, headers: { 'X-Pin': pin }, body: body === undefined ? undefined : JSON.stringify(body) });

    let run = startExe([], env);
    let pin;
    try {
      await waitForPing(port, 60000);
      pin = readFileSync(path.join(dir, 'pin.txt'), 'utf8').trim();
      assert.equal((await call(pin, 'POST', '/api/characters', { name: 'Bryn' })).status, 200);
      assert.equal((await call(pin, 'POST', '/api/progress', { id: first.id, state: 'chasing' })).status, 200);
      assert.equal((await call(pin, 'POST', '/api/characters/2/progress', { id: second.id, state: 'obtained' })).status, 200);
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
    const file1 = readFileSync(path.join(dir, 'progress.json'), 'utf8');
    const file2 = readFileSync(path.join(dir, 'characters', '2', 'progress.json'), 'utf8');
    // Twenty earlier archives, the oldest "1"; the ending season's own number is taken, so it becomes "16-2".
    for (let n = 1; n <= 20; n++) {
      const archive = path.join(dir, 'seasons', String(n));
      mkdirSync(archive, { recursive: true });
      writeFileSync(path.join(archive, 'progress-1.json'), '{}');
      writeFileSync(path.join(archive, 'season.json'), JSON.stringify({
        characters: [{ id: '1', name: '' }], endedAt: n * 86400000, id: String(n), season: n, seasonName: '',
      }));
    }
    writeFileSync(path.join(dir, 'items.json'), JSON.stringify(next, null, 1));

    run = startExe([], env);
    try {
      await waitForPing(port, 60000);
      const id = `${builtin.season}-2`;
      const listed = JSON.parse((await call(pin, 'GET', '/api/seasons')).text);
      assert.deepEqual(listed.question, { id, from: builtin.season, to: next.season });
      assert.equal(listed.seasons.length, 20);
      assert.deepEqual(listed.seasons[0].characters, [{ id: '1', name: '' }, { id: '2', name: 'Bryn' }]);
      assert.equal(existsSync(path.join(dir, 'seasons', '1')), false);
      const archive = path.join(dir, 'seasons', id);
      assert.ok(readFileSync(path.join(archive, 'items.json')).equals(builtinBytes));
      assert.equal(readFileSync(path.join(archive, 'progress-1.json'), 'utf8'), file1);
      assert.equal(readFileSync(path.join(archive, 'progress-2.json'), 'utf8'), file2);

      const fresh = await call(pin, 'POST', '/api/seasons/answer', { id, keep: false });
      assert.equal(fresh.status, 200, fresh.text);
      assert.equal(readFileSync(path.join(dir, 'progress.json'), 'utf8'), '{}');
      assert.equal(readFileSync(path.join(dir, 'characters', '2', 'progress.json'), 'utf8'), '{}');
      const points = readdirSync(path.join(dir, 'characters', '2', 'backups')).filter((n) => n.endsWith('-season.json'));
      assert.ok(points.length >= 1);
      assert.equal(readFileSync(path.join(dir, 'characters', '2', 'backups', points[0]), 'utf8'), file2);
      const past = JSON.parse((await call(pin, 'GET', `/api/seasons/${id}`)).text);
      assert.equal(past.characters[1].items[second.id].state, 'obtained');
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
  });
});
