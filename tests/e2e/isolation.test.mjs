// A slow disk must not slow anyone who is not saving: with every flush 250 ms longer and a
// writer saving all the time, pollers, /ping and the page are still answered at once.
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

test('with 250 ms flushes and a writer saving all the time, 40 pollers, /ping and the page wait for nobody', async () => {
  const q = await startQuillmere({
    env: { LD_PRELOAD: path.join(root, 'build/libslow_fsync.so'), QUILLMERE_TEST_FSYNC_DELAY_MS: '250' },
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
    const pollers = Array.from({ length: 40 }, async () => {
      const agent = keepAlive();
      while (running) {
        assert.equal((await timed(agent, q.port, 'GET', '/api/progress', { pin })).status, 200);
        await sleep(100);
      }
    });
    await sleep(500);
    const answers = { '/ping': [], '/': [] };
    const probe = keepAlive();
    for (let i = 0; i < 40; i++) {
      for (const p of Object.keys(answers)) answers[p].push((await timed(probe, q.port, 'GET', p)).ms);
      await sleep(100);
    }
    running = false;
    await Promise.all([writer, ...pollers]);

    assert.ok(saves.length >= 2 && saves.every((s) => s.status === 200), 'the writer saved');
    assert.ok(Math.min(...saves.map((s) => s.ms)) >= 250, 'each save waited for the slowed flush');
    // Well below one flush: an answer held behind a save would take 250 ms or more. (A
    // tighter bound only measured how busy the machine was: 58 ms once, under a full run
    // beside browser suites.)
    for (const [p, ms] of Object.entries(answers)) {
      assert.ok(Math.max(...ms) < 150, `${p} took up to ${Math.max(...ms).toFixed(1)} ms`);
    }
  } finally {
    await q.stop();
  }
});
