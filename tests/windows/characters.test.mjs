import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { root, freePort, request, waitForPing } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, stopWine } from '../lib/wine.mjs';

describe('Quillmere.exe characters', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('two characters\' files kept apart, through a restart, and a removal that leaves a restore point', async () => {
    const { dir, windowsPath } = sharedDataDir();
    const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
    const [first, second] = builtin.items;
    const port = await freePort();
    const env = { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' };
    const call = (pin, method, p, body) =>
      request(port, { method, path: p, headers: { 'X-Pin': pin }, body: body === undefined ? undefined : JSON.stringify(body) });

    let run = startExe([], env);
    let pin;
    try {
      await waitForPing(port, 60000);
      pin = readFileSync(path.join(dir, 'pin.txt'), 'utf8').trim();
      // Names that are paths on Windows stay names.
      for (const name of ['C:\\Windows', '..\\..\\x']) assert.equal((await call(pin, 'POST', '/api/characters', { name })).status, 200);
      assert.equal((await call(pin, 'POST', '/api/progress', { id: first.id, state: 'chasing' })).status, 200);
      assert.equal((await call(pin, 'POST', '/api/characters/2/progress', { id: second.id, state: 'obtained' })).status, 200);
      assert.equal((await call(pin, 'POST', '/api/characters/3/progress', { id: first.id, state: 'obtained' })).status, 200);
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
    assert.deepEqual(JSON.parse(readFileSync(path.join(dir, 'progress.json'), 'utf8')), { [first.id]: { state: 'chasing' } });
    const two = JSON.parse(readFileSync(path.join(dir, 'characters', '2', 'progress.json'), 'utf8'));
    assert.deepEqual(Object.keys(two), [String(second.id)]);
    assert.equal(two[second.id].state, 'obtained');
    assert.deepEqual(readdirSync(dir).filter((n) => !/^(pin\.txt|log\.txt|progress\.json|list-changes\.json|characters\.json|characters|backups|seasons)$/.test(n)), []);

    run = startExe([], env);
    try {
      await waitForPing(port, 60000);
      const list = JSON.parse((await call(pin, 'GET', '/api/characters')).text).characters;
      assert.deepEqual(list, [{ id: '1', name: '' }, { id: '2', name: 'C:\\Windows' }, { id: '3', name: '..\\..\\x' }]);
      const three = JSON.parse((await call(pin, 'GET', '/api/characters/3/progress')).text).items;
      assert.deepEqual(Object.keys(three), [String(first.id)]);
      assert.equal(three[first.id].state, 'obtained');
      const held = readFileSync(path.join(dir, 'characters', '3', 'progress.json'));
      assert.equal((await call(pin, 'POST', '/api/characters/3/remove')).status, 200);
      const kept = readdirSync(path.join(dir, 'characters', '3', 'backups')).filter((n) => n.endsWith('-removed.json'));
      assert.equal(kept.length, 1);
      assert.ok(readFileSync(path.join(dir, 'characters', '3', 'backups', kept[0])).equals(held));
      assert.ok(!existsSync(path.join(dir, 'characters', '3', 'progress.json')));
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
  });
});
