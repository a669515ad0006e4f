// A slow disk must not slow anyone who is not saving: with every flush a second longer and
// a writer saving all the time, pollers, /ping and the page are still answered at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { startQuillmere, root, sleep } from '../lib/quillmere.mjs';

function timed(agent, port, method, p, { pin, body } = {}) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const req = http.request({ host: '127.0.0.1', port, method, path: p, agent, headers: { 'X-Pin': pin ?? '' } }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - started }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

const keepAlive = () => new http.Agent({ keepAlive: true, maxSockets: 1 });
const flushMs = 1000;

test('with 1-second flushes and a writer saving all the time, 40 pollers, /ping and the page wait for nobody', async () => {
  const q = await startQuillmere({
    env: { LD_PRELOAD: path.join(root, 'build/libslow_fsync.so'), QUILLMERE_TEST_FSYNC_DELAY_MS: String(flushMs) },
  });
  try {
    const pin = q.pin();
    const items = JSON.parse((await q.get('/api/items', { headers: { 'X-Pin': pin } })).text);
    const id = items.items[0].id;
    let running = true;
    const saves = [];
    const writer = (async () => {
      const agent = keepAlive();
      for (let i = 0; running; i++) {
        const body = JSON.stringify({ id, state: i % 2 ? 'chasing' : 'obtained' });
        saves.push(await timed(agent, q.port, 'POST', '/api/progress', { pin, body }));
      }
    })();
    const polled = new Set();
    const pollers = Array.from({ length: 40 }, async (_, k) => {
      const agent = keepAlive();
      while (running) {
        assert.equal((await timed(agent, q.port, 'GET', '/api/progress', { pin })).status, 200);
        polled.add(k);
        await sleep(100);
      }
    });
    // The probes begin once every poller has been answered, so that their connections are
    // made; the writer, started first, is inside a save by then.
    await Promise.race([(async () => { while (polled.size < 40) await sleep(20); })(), writer, ...pollers]);
    const answers = { '/ping': [], '/': [] };
    const probe = keepAlive();
    for (let i = 0; i < 40; i++) {
      for (const p of Object.keys(answers)) answers[p].push((await timed(probe, q.port, 'GET', p)).ms);
      await sleep(100);
    }
    running = false;
    await Promise.all([writer, ...pollers]);

    assert.ok(saves.length >= 2 && saves.every((s) => s.status === 200), 'the writer saved');
    assert.ok(Math.min(...saves.map((s) => s.ms)) >= flushMs, 'each save waited for the slowed flush');
    // Half a flush: an answer held behind a save waits for the rest of that flush, more than
    // half of it for one probe in two, while a busy machine's own delays stay far below it
    // (58 ms once under a full run beside browser suites).
    for (const [p, ms] of Object.entries(answers)) {
      assert.ok(Math.max(...ms) < flushMs / 2, `${p} took up to ${Math.max(...ms).toFixed(1)} ms`);
    }
  } finally {
    await q.stop();
  }
});
