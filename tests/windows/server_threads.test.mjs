// A PC that runs out of threads once the program is up: each I/O thread's helper thread
// (Windows starts one per loop for its timers) must already exist, so that connections
// landing on every loop are still served.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { freePort, waitForPing, request } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, readLog, stopWine } from '../lib/wine.mjs';
import { threadLimitUnavailable, processesNamed, holdThreads } from '../lib/thread_limit.mjs';

describe('Quillmere.exe held at its thread count right after start', () => {
  const unavailable = threadLimitUnavailable();
  let dir, port, run, hold;
  before(async () => {
    if (unavailable) return;
    ensurePrefix();
    let windowsPath;
    ({ dir, windowsPath } = sharedDataDir());
    port = await freePort();
    run = startExe([], { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' });
    await waitForPing(port, 60000);
  });
  after(async () => {
    if (unavailable) return;
    run.child.kill('SIGKILL');
    stopWine();
    await hold?.release();
  });

  test('answers eight requests, one or more on each I/O thread, and keeps running', { skip: unavailable ?? false }, async () => {
    const pids = processesNamed('Quillmere.exe', `QUILLMERE_PORT=${port}`);
    assert.equal(pids.length, 1, 'one Quillmere.exe with this port');
    hold = holdThreads(pids[0]);
    const statuses = [];
    for (let i = 0; i < 8; i++) {
      // A loop that cannot serve never answers: a generous deadline still tells it from a slow one.
      statuses.push(await request(port, { path: i % 2 ? '/' : '/ping', timeout: 30000 }).then((r) => r.status, (e) => e.message));
    }
    assert.deepEqual(statuses, Array(8).fill(200), readLog(dir));
    assert.equal(run.child.exitCode, null, 'the program still runs');
    assert.doesNotMatch(readLog(dir), /stopped/);
  });
});
