// The Windows build's update checker (WinHTTP) under Wine against a local update site on
// the host: the real Quillmere.exe adopts a newer list at its first check, and
// check_probe.exe replaces a list that an earlier check saved.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { root, freePort, request, waitForPing, sleep } from '../lib/quillmere.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';
import { runJsonProgram } from '../lib/fetch_probe.mjs';
import { ensurePrefix, sharedDataDir, startExe, readLog, stopWine, wineEnv } from '../lib/wine.mjs';

// Wine's WinHTTP takes a proxy from http_proxy; the exe must reach only this test's site.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const checkProbe = process.env.CHECK_PROBE_WIN ?? path.join(root, 'build-windows/check_probe.exe');
const builtin = readFileSync(path.join(root, 'assets/items.json'), 'utf8');

// The built-in list with another data version and season, spaced in its own way so that
// only a byte for byte copy matches.
function list(dataVersion, season) {
  assert.ok(builtin.includes('"dataVersion":1,') && builtin.includes('"season":16,'));
  return Buffer.from(builtin.replace('"dataVersion":1,', `"dataVersion":  ${dataVersion},`).replace('"season":16,', `"season":  ${season},`) + '\r\n');
}

function runProbe(env) {
  return runJsonProgram('wine', [checkProbe, 'once'], wineEnv(env));
}

describe('the update checker of the Windows build', () => {
  let site;
  before(async () => {
    ensurePrefix();
    site = await startUpdateSite();
  });
  after(async () => {
    await site.close();
    stopWine();
  });

  test('Quillmere.exe adopts a newer list at its first check and serves it to the phone', async () => {
    const served = list(2, 16);
    site.set('/exe/version.json', { body: '{"data":2,"version":"1.0.0"}' });
    site.set('/exe/items.json', { body: served });
    const { dir, windowsPath } = sharedDataDir();
    const port = await freePort();
    const exe = startExe([], { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1', QUILLMERE_UPDATE_URL: site.url('/exe') });
    try {
      await waitForPing(port, 60000);
      const end = Date.now() + 60000;
      while (!readLog(dir).includes('  item list updated to version 2 (season 16)\n')) {
        assert.ok(Date.now() < end, `no adoption in the log:\n${readLog(dir)}`);
        await sleep(250);
      }
      const pin = readFileSync(path.join(dir, 'pin.txt'), 'utf8').trim();
      const items = await request(port, { path: '/api/items', headers: { 'X-Pin': pin } });
      assert.equal(items.status, 200);
      assert.ok(items.body.equals(served), '/api/items does not send the adopted list');
      assert.ok(readFileSync(path.join(dir, 'items.json')).equals(served));
      assert.doesNotMatch(readLog(dir), /update check: /);
    } finally {
      exe.child.kill('SIGKILL');
      stopWine();
    }
  });

  test('check_probe.exe replaces a saved list with a newer one and announces a newer version', async () => {
    const served = list(3, 17);
    site.set('/probe/version.json', { body: '{"data":3,"version":"1.1.0"}' });
    site.set('/probe/items.json', { body: served });
    const { dir, windowsPath } = sharedDataDir();
    writeFileSync(path.join(dir, 'items.json'), list(2, 16));
    const base = site.url('/probe');
    const r = await runProbe({ QUILLMERE_DATA: windowsPath, QUILLMERE_UPDATE_URL: base });
    assert.equal(r.text, `The item list was updated for Season 17.\n\nVersion 1.1.0 of the program is available. Download it from ${base}/`);
    assert.deepEqual([r.dataVersion, r.season, r.update], [3, 17, { url: `${base}/`, version: '1.1.0' }]);
    assert.ok(readFileSync(path.join(dir, 'items.json')).equals(served), 'the saved list was not replaced byte for byte');
    assert.match(readLog(dir), /  item list updated to version 3 \(season 17\)\n$/);
  });
});
