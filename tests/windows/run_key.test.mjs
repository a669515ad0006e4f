// "Start with Windows" in Wine's registry, worked through run_key_probe.exe (the tray
// menu's own functions) and read back with `reg query`.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { root, tempDir } from '../lib/quillmere.mjs';
import { ensurePrefix, stopWine, wineEnv, windowsPathOf, runKey, runValue, deleteRunValue } from '../lib/wine.mjs';

const builtProbe = path.join(root, 'build-windows/run_key_probe.exe');

function probe(exe, ...args) {
  try {
    return { status: 0, out: execFileSync('wine', [exe, ...args], { env: wineEnv(), encoding: 'utf8', timeout: 60000 }).trim() };
  } catch (e) {
    return { status: e.status, out: String(e.stdout).trim() };
  }
}

describe('Start with Windows', () => {
  before(() => { ensurePrefix(); deleteRunValue(); });
  after(() => { deleteRunValue(); stopWine(); });

  test('on writes the quoted path and --background as REG_SZ, again overwrites it, off deletes it, twice', () => {
    assert.equal(runValue(), null);
    assert.equal(probe(builtProbe, 'enabled').out, 'false');

    assert.deepEqual(probe(builtProbe, 'on'), { status: 0, out: 'ok' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: `"${windowsPathOf(builtProbe)}" --background` });
    assert.equal(probe(builtProbe, 'enabled').out, 'true');

    // Another copy, in a folder with spaces, writes its own path whole inside the quotes.
    const spaced = path.join(tempDir('quillmere-runkey-'), 'Program Files', 'My Quillmere');
    mkdirSync(spaced, { recursive: true });
    const moved = path.join(spaced, 'Quillmere Copy.exe');
    copyFileSync(builtProbe, moved);
    assert.deepEqual(probe(moved, 'on'), { status: 0, out: 'ok' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: `"${windowsPathOf(moved)}" --background` });

    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' });
    assert.equal(runValue(), null);
    assert.equal(probe(builtProbe, 'enabled').out, 'false');
    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' }, 'deleting a missing value succeeds');
  });

  test('a value of another type counts as on, and turning off deletes it', () => {
    execFileSync('wine', ['reg', 'add', runKey, '/v', 'Quillmere', '/t', 'REG_DWORD', '/d', '7', '/f'], { env: wineEnv(), stdio: 'ignore' });
    assert.equal(runValue()?.type, 'REG_DWORD');
    assert.equal(probe(builtProbe, 'enabled').out, 'true');
    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' });
    assert.equal(runValue(), null);
  });

  test('an error is the system\'s text without its line break, or "winapi error #" and the code', () => {
    const cases = [
      [2, /^[A-Z][^\r\n]*[^\s]$/], // the system has a text for "file not found"
      [5, /^[A-Z][^\r\n]*[^\s]$/],
      [536870913, /^winapi error #536870913$/], // a customer code: no system text
    ];
    for (const [code, expected] of cases) assert.match(probe(builtProbe, 'errortext', String(code)).out, expected, `code ${code}`);
    assert.notEqual(probe(builtProbe, 'errortext', '2').out, probe(builtProbe, 'errortext', '5').out);
  });
});
