// The size of the real Quillmere.exe's notification icon at each DPI, read through a stand-in
// shell that records the icon of every request before passing it on to Explorer's. Wine
// fixes a program's system DPI when the program starts and never moves a window to another
// DPI, so no real DPI change can be made here: the changes are messages handed to the tray's
// window as the system would send them, and the window's own DPI stays what Wine started it
// with (96, or 144 when the prefix says so).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { freePort, waitForPing } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, readLog, stopWine, windowsPathOf, wineEnv } from '../lib/wine.mjs';
import { startTrayExe, startRelayShell, helperRun, tellTray, waitForScreen, waitFor, iconShown } from '../lib/tray.mjs';

// Waits until the shell has seen `count` requests; returns all it has seen.
async function requestsSeen(read, count) {
  await waitFor(() => read().length >= count, { every: 100 });
  return read();
}

// The shell loses the icon, then says it has restarted (each helper run has ended, its part
// done, before the next starts).
async function dropAndReAdd(dir, shell) {
  const seen = shell().length;
  await helperRun(dir, 'drop');
  assert.equal((await requestsSeen(shell, seen + 1))[seen], 'delete ok');
  await helperRun(dir, 'broadcast');
}

// The relay shell first, so that it sees the add at start (it waits for Explorer's
// notification area, where it passes requests on).
async function startBehindRelay(refuseModifies) {
  ensurePrefix();
  const { dir } = sharedDataDir();
  const shell = await startRelayShell(dir, refuseModifies);
  const port = await freePort();
  const run = await startTrayExe(['--background'], { QUILLMERE_DATA: windowsPathOf(dir), QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' }, dir);
  await waitForPing(port, 60000);
  return { dir, shell, run };
}

describe('the tray icon at each DPI, Wine at 96 DPI', () => {
  let dir, shell, run;
  before(async () => ({ dir, shell, run } = await startBehindRelay(0)));
  after(() => {
    run.child.kill('SIGKILL');
    stopWine();
  });

  test('16 x 16 at start, 24 x 24 after a WM_DPICHANGED carrying 144, and back when a display or settings change finds the window at 96', async () => {
    assert.deepEqual(await requestsSeen(shell, 1), ['add ok 16x16']);
    const steps = [
      [['dpichanged', 144], 'modify ok 24x24'],
      [['dpichanged', 144], null], // the same size again: the shell is not asked
      [['displaychange'], 'modify ok 16x16'],
      [['dpichanged', 144], 'modify ok 24x24'],
      [['settingchange'], 'modify ok 16x16'],
      [['settingchange'], null],
      [['dpichanged', 144], 'modify ok 24x24'],
    ];
    const expected = ['add ok 16x16'];
    for (const [message, request] of steps) {
      await tellTray(dir, ...message);
      // A step that asks nothing shows as no line before the next step's.
      if (!request) continue;
      expected.push(request);
      assert.deepEqual(await requestsSeen(shell, expected.length), expected, `after ${message.join(' ')}`);
    }
    assert.ok(await waitForScreen('tray-icon-dpi-144', iconShown), 'the icon is still shown (Wine draws it at its own size)');
  });

  test('the icon added again after "TaskbarCreated" is made at the window\'s DPI of that moment, not the last message\'s', async () => {
    const before = shell().length; // the icon is at 24 x 24 from the last WM_DPICHANGED
    await dropAndReAdd(dir, shell);
    assert.deepEqual((await requestsSeen(shell, before + 2)).slice(before), ['delete ok', 'add ok 16x16']);
    assert.ok(await waitForScreen('tray-icon-dpi-readded', iconShown), 'the icon is back');
    assert.doesNotMatch(readLog(dir), /tray stopped|tray: icon not added/);
  });
});

describe('the tray icon at each DPI, Wine at 144 DPI, behind a shell that refuses the first change', () => {
  const desktopKey = 'HKCU\\Control Panel\\Desktop';
  let dir, shell, run;
  before(async () => {
    ensurePrefix();
    stopWine();
    // Read by every Wine program at its start, Explorer's desktop included.
    execFileSync('wine', ['reg', 'add', desktopKey, '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', '144', '/f'], { env: wineEnv(), stdio: 'ignore' });
    ({ dir, shell, run } = await startBehindRelay(1));
  });
  after(() => {
    run?.child.kill('SIGKILL');
    stopWine();
    try {
      execFileSync('wine', ['reg', 'delete', desktopKey, '/v', 'LogPixels', '/f'], { env: wineEnv(), stdio: 'ignore' });
    } catch { /* never set */ }
    stopWine();
  });

  test('starts at 24 x 24; a refused change keeps the old icon and is asked again; a re-add takes the window\'s 144 again', async () => {
    assert.deepEqual(await requestsSeen(shell, 1), ['add ok 24x24']);
    await tellTray(dir, 'dpichanged', 144); // the size it has: nothing to do
    await tellTray(dir, 'dpichanged', 96);
    assert.deepEqual(await requestsSeen(shell, 2), ['add ok 24x24', 'modify refused 16x16']);
    // The shell still shows the 24 x 24 icon: the same change is asked for again.
    await tellTray(dir, 'displaychange'); // the window's 144: the size the shell has
    await tellTray(dir, 'dpichanged', 96);
    assert.deepEqual(await requestsSeen(shell, 3), ['add ok 24x24', 'modify refused 16x16', 'modify ok 16x16']);
    await dropAndReAdd(dir, shell);
    assert.deepEqual((await requestsSeen(shell, 5)).slice(3), ['delete ok', 'add ok 24x24']);
  });
});
