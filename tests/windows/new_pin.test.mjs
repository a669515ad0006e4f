// "Make a new PIN" pressed four times at once on the exe under Wine, whose renames and
// file handles differ from Linux's: every answer says it was made, and pin.txt holds the
// PIN in use, also after a restart.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { freePort, request, waitForPing } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, stopWine } from '../lib/wine.mjs';

describe('Quillmere.exe making new PINs', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('four at once leave pin.txt holding the PIN in use, also after a restart', async () => {
    const { dir, windowsPath } = sharedDataDir();
    const env = { QUILLMERE_DATA: windowsPath, QUILLMERE_NO_BROWSER: '1' };
    const saved = () => readFileSync(path.join(dir, 'pin.txt'), 'utf8').trim();
    const progressWith = async (port, pin) => (await request(port, { path: '/api/progress', headers: { 'X-Pin': pin } })).status;
    let port = await freePort();
    let run = startExe([], { ...env, QUILLMERE_PORT: String(port) });
    try {
      await waitForPing(port, 60000);
      for (let round = 0; round < 3; round++) {
        const answers = await Promise.all(Array.from({ length: 4 }, () =>
          request(port, { method: 'POST', path: '/connect/pin', headers: { Origin: `http://127.0.0.1:${port}` } })));
        for (const a of answers) assert.equal(a.status, 303, `round ${round}: ${a.text}`);
        assert.equal(await progressWith(port, saved()), 200, `round ${round}: pin.txt holds the PIN in use`);
      }
    } finally {
      run.child.kill('SIGKILL');
      // The program itself ends with Wine, so the next start is not a second copy.
      stopWine();
    }
    port = await freePort();
    run = startExe([], { ...env, QUILLMERE_PORT: String(port) });
    try {
      await waitForPing(port, 60000);
      assert.equal(await progressWith(port, saved()), 200, 'after a restart');
    } finally {
      run.child.kill('SIGKILL');
    }
  });
});
