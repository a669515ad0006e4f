// Slow and idle clients: the deadlines that keep one bad client from holding the server.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startQuillmere, request, sleep } from '../lib/quillmere.mjs';
import { drip } from '../lib/load.mjs';

describe('deadlines', { concurrency: true }, () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());

  test('a client sending its headers one byte a second is cut off after 10 seconds while others are served', async () => {
    const slow = drip(q.port, `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\nX-Padding: ${'a'.repeat(40)}\r\n\r\n`).closed;
    const answers = [];
    for (let k = 0; k < 8; k++) {
      await sleep(1000);
      // Far below the 10 s that a server held by the slow client would take.
      answers.push((await request(q.port, { path: '/ping', timeout: 5000 })).text);
    }
    const r = await slow;
    assert.ok(r.seconds >= 9.5 && r.seconds < 12, `closed after ${r.seconds} s`);
    assert.equal(r.answer, '', 'nothing is answered to a cut-off request');
    assert.deepEqual(answers, Array(8).fill('quillmere'));
  });

  test('the whole request must arrive within 30 seconds of its first byte, headers included', async () => {
    // The headers take about 8 of the 10 seconds they may take; the body then has only
    // the rest of the 30, not another 30.
    const head = `POST /ping HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\nContent-Length: 60\r\n\r\n`;
    const sock = net.connect(q.port, '127.0.0.1');
    const started = Date.now();
    let answer = '';
    sock.on('data', (d) => { answer += d; });
    sock.on('error', () => {});
    await new Promise((r) => sock.on('connect', r));
    const pieces = head.match(/[\s\S]{1,12}/g);
    const gap = 8000 / pieces.length;
    for (const p of pieces) { sock.write(p); await sleep(gap); }
    const dripper = setInterval(() => { if (!sock.destroyed) sock.write('x'); }, 1000);
    await new Promise((r) => sock.on('close', r));
    clearInterval(dripper);
    const seconds = (Date.now() - started) / 1000;
    assert.ok(seconds >= 29 && seconds < 33, `closed after ${seconds} s`);
    // The handler still answers what arrived, and the connection closes.
    assert.match(answer, /^HTTP\/1\.1 404 /);
  });

  test('an idle kept-alive connection is closed 30 seconds after its last answer', async () => {
    const sock = net.connect(q.port, '127.0.0.1');
    let answer = '';
    let answeredAt = 0;
    sock.on('data', (d) => { answer += d; if (!answeredAt) answeredAt = Date.now(); });
    sock.on('error', () => {});
    await new Promise((r) => sock.on('connect', r));
    sock.write(`GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\n\r\n`);
    await new Promise((r) => sock.on('close', r));
    const seconds = (Date.now() - answeredAt) / 1000;
    assert.match(answer, /quillmere$/);
    assert.ok(seconds >= 29 && seconds < 32, `closed after ${seconds} s`);
  });
});
