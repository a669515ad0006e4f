import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { windowsBinary, root, freePort, request, waitForPing } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, runExe, readLog, stopWine } from '../lib/wine.mjs';

describe('Quillmere.exe', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('is a static GUI-subsystem PE32+ with its icons and manifest, importing only system DLLs', () => {
    const out = execFileSync('python3', [path.join(root, 'tests/windows/check_resources.py'), windowsBinary], { encoding: 'utf8' });
    assert.match(out, /\nOK\n?$/);
  });

  test('serves /ping to the host, and a second copy opens the first one\'s page and ends with 0', async () => {
    const { dir, windowsPath } = sharedDataDir();
    const port = await freePort();
    const env = { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' };
    const first = startExe([], env);
    try {
      await waitForPing(port, 60000);
      const page = await request(port, { path: '/' });
      assert.equal(page.status, 200);
      assert.deepEqual(page.body, readFileSync(path.join(root, 'web/index.html')));
      assert.match(readFileSync(path.join(dir, 'pin.txt'), 'utf8'), /^[0-9]{6}$/);

      const code = await runExe([], env);
      assert.equal(code, 0);
      const lines = readLog(dir).split('\n').filter((l) => l.endsWith(`would open http://127.0.0.1:${port}/`));
      assert.equal(lines.length, 2, readLog(dir));
      assert.match(readLog(dir), /version 1\.0\.0 started/);
    } finally {
      first.child.kill('SIGKILL');
      stopWine();
    }
  });
});
