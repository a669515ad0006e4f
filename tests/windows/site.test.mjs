import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { root, freePort } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, runExe, readLog, stopWine } from '../lib/wine.mjs';

const builtin = readFileSync(path.join(root, 'assets/items.json'));

describe('Quillmere.exe --site', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  const env = async (dataWin) => ({ QUILLMERE_DATA: dataWin, QUILLMERE_PORT: String(await freePort()), QUILLMERE_NO_BROWSER: '1' });

  test('writes items.json byte for byte and version.json into the folder, and nothing else', async () => {
    const data = sharedDataDir();
    const site = sharedDataDir();
    const code = await runExe(['--site', site.windowsPath], await env(data.windowsPath), 30000);
    assert.equal(code, 0);
    assert.ok(readFileSync(path.join(site.dir, 'items.json')).equals(builtin));
    assert.equal(readFileSync(path.join(site.dir, 'version.json'), 'utf8'), '{"data":1,"version":"1.0.0"}');
    assert.deepEqual(readdirSync(site.dir).sort(), ['items.json', 'version.json']);
    assert.deepEqual(readdirSync(data.dir), []);
  });

  test('a missing folder ends with 1 and a log line in the data folder, with no message box in the way', async () => {
    const data = sharedDataDir();
    const site = sharedDataDir();
    const missing = `${site.windowsPath}\\not-there`;
    // A message box would hold the process until the time-out kills it.
    const code = await runExe(['--site', missing], await env(data.windowsPath), 30000);
    assert.equal(code, 1);
    assert.equal(existsSync(path.join(site.dir, 'not-there')), false);
    const lines = readLog(data.dir).split('\n').filter((l) => l !== '');
    assert.equal(lines.length, 1, readLog(data.dir));
    const prefix = `website files: open ${missing}\\items.json: `;
    const at = lines[0].indexOf(prefix);
    assert.ok(at > 0 && lines[0].length > at + prefix.length, lines[0]);
    assert.equal(existsSync(path.join(data.dir, 'pin.txt')), false);
  });
});
