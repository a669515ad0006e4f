// The tray of the real Quillmere.exe when things go wrong: a shell that is not ready yet
// at start, and a failure inside the tray thread. Same Wine desktop on Xvfb as tray.test.mjs.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { freePort, waitForPing, request } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, readLog, stopWine, windowsPathOf } from '../lib/wine.mjs';
import {
  startTrayExe, startUnreadyShell, messageBoxes, leftClickIcon, openMenu, chooseEntry,
  waitForScreen, waitForLog, iconShown, screenshot,
} from '../lib/tray.mjs';
import { threadLimitUnavailable, processesNamed, holdThreads } from '../lib/thread_limit.mjs';

const lines = (log, pattern) => log.split('\n').filter((l) => pattern.test(l));

function startInDesktop(dir, port) {
  return startTrayExe(['--background'], { QUILLMERE_DATA: windowsPathOf(dir), QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' }, dir);
}

describe('the tray when the shell is not ready at start', () => {
  let dir, port, run;
  before(async () => {
    ensurePrefix();
    ({ dir } = sharedDataDir());
    // Three refusals: the add at start and the retry task's first two tries.
    await startUnreadyShell(dir, 3);
    port = await freePort();
    run = await startInDesktop(dir, port);
    await waitForPing(port, 60000);
  });
  after(() => {
    run.child.kill('SIGKILL');
    stopWine();
  });

  test('says so once, keeps trying every 1.5 s and logs how many tries the icon took', async () => {
    assert.ok(await waitForLog(dir, /tray: icon added after/), readLog(dir));
    assert.ok(await waitForScreen('tray-icon-after-retries', iconShown), 'the icon is in the notification area');
    const log = readLog(dir);
    assert.equal(lines(log, /tray: icon not added yet, will keep trying$/).length, 1, log);
    assert.deepEqual(lines(log, /tray: icon added after/).map((l) => l.replace(/^.*  /, '')), ['tray: icon added after 3 tries']);
    assert.ok(log.indexOf('icon not added yet') < log.indexOf('icon added after'), log);
    assert.doesNotMatch(log, /would open/, 'the tray came up, so a background start opens nothing');

    await leftClickIcon(dir);
    assert.ok(await waitForLog(dir, new RegExp(`would open http://127\\.0\\.0\\.1:${port}/\\n$`)), 'the late icon answers clicks');
  });
});

describe('a failure inside the tray thread', () => {
  const unavailable = threadLimitUnavailable();
  let dir, port, run, hold;
  before(async () => {
    if (unavailable) return;
    ensurePrefix();
    ({ dir } = sharedDataDir());
    port = await freePort();
    run = await startInDesktop(dir, port);
    await waitForPing(port, 60000);
  });
  after(async () => {
    if (unavailable) return;
    run.child.kill('SIGKILL');
    stopWine();
    await hold?.release();
  });

  // The one failure a player can meet there: "Check for updates" cannot start its thread
  // on a PC that is out of threads.
  test('is logged as "tray stopped: …" and the server goes on serving', { skip: unavailable ?? false }, async () => {
    assert.ok(await waitForScreen('tray-icon-before-stop', iconShown));
    // Each I/O thread starts a helper thread of its own at its first connection: take them
    // all round first, so that the one thread asked for later is the menu's.
    for (let i = 0; i < 8; i++) await request(port, { path: '/ping' });
    const pids = processesNamed('Quillmere.exe', `QUILLMERE_PORT=${port}`);
    assert.equal(pids.length, 1, 'one Quillmere.exe with this port');
    hold = holdThreads(pids[0]);

    const menu = await openMenu(dir, 'tray-menu-before-stop');
    assert.ok(menu, 'the menu opens at the icon');
    chooseEntry(menu, 'checkForUpdates');
    assert.ok(await waitForLog(dir, /tray stopped: /), readLog(dir));
    assert.ok(hold.refusals() >= 1, 'a thread was refused');
    const log = readLog(dir);
    assert.equal(lines(log, /  tray stopped: \S/).length, 1, log);
    assert.match(log, /  tray stopped: [^\n]+\n$/, 'its line is the last');
    screenshot('tray-stopped');

    // Still running: it answers, and no exit has been recorded.
    for (let i = 0; i < 8; i++) assert.equal((await request(port, { path: i % 2 ? '/' : '/ping' })).status, 200);
    assert.equal(await run.status(0), null, 'the program still runs');
    assert.equal((await messageBoxes(dir)).count, 0, 'no check ran');
  });
});
