// Requests from another device that must neither end the server nor grow its memory:
// oversized chunk framing and trailers, clients that never read, and PIN guessing from
// many addresses of one IPv6 network.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startQuillmere, streamRequest, processUsage, holdsConnection, sleep } from '../lib/quillmere.mjs';
import { ip, addNamespace, removeNamespace, requestFrom, startInNamespace } from '../lib/netns.mjs';

const MiB = 1024 * 1024;

function* chunked(port, ...framing) {
  yield `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n`;
  yield* framing;
}

function* repeat(piece, times) {
  for (let i = 0; i < times; i++) yield piece;
}

const hostile = [
  { name: 'a trailer field of 65,536 bytes', status: /^HTTP\/1\.1 4\d\d /,
    pieces: (port) => chunked(port, '1\r\na\r\n0\r\nX-Trailer: ', 'a'.repeat(65536), '\r\n\r\n') },
  { name: '200 trailer fields of 60 kB', status: /^HTTP\/1\.1 4\d\d /,
    pieces: (port) => chunked(port, '1\r\na\r\n0\r\n', ...repeat(`X-Trailer: ${'a'.repeat(60000)}\r\n`, 200), '\r\n') },
  { name: 'a chunk-size line with a 64 MiB extension', status: /^HTTP\/1\.1 4\d\d /,
    pieces: (port) => chunked(port, '1;ext=', ...repeat('a'.repeat(MiB), 64), '\r\na\r\n0\r\n\r\n') },
  { name: 'a small trailer (the control)', status: /^HTTP\/1\.1 200 [\s\S]*\r\n\r\nquillmere$/,
    pieces: (port) => chunked(port, '1\r\na\r\n0\r\nX-Trailer: fine\r\n\r\n') },
];

describe('hostile framing', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());

  test('is answered with 4xx and closed, while the server serves on and its memory stays put', async () => {
    await q.get('/ping');
    const before = processUsage(q.child.pid);
    for (const c of hostile) {
      const r = await streamRequest(q.port, c.pieces(q.port));
      assert.match(r.answer, c.status, `${c.name}: ${r.answer.slice(0, 200)}`);
      assert.equal((await q.get('/ping')).text, 'quillmere', `after ${c.name}`);
    }
    const grown = processUsage(q.child.pid).rss - before.rss;
    assert.ok(grown < 16 * MiB, `RSS grew by ${(grown / MiB).toFixed(1)} MiB`);
    assert.equal(q.child.exitCode, null);
  });

  test('a client that sends many requests and never reads is closed 30 seconds after the writes stall', async () => {
    const pin = q.pin();
    const sock = net.connect(q.port, '127.0.0.1');
    sock.on('error', () => {});
    await new Promise((r) => sock.on('connect', r));
    sock.pause(); // never reads a byte
    // Its own socket, not a count of handles: the previous test's refused clients are
    // still being drained for a second or two.
    const open = () => holdsConnection(q.child.pid, q.port, sock.localPort);
    const get = `GET /api/items HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\nX-Pin: ${pin}\r\n\r\n`;
    sock.write(get.repeat(200));
    const started = Date.now();
    // Held from when the program accepts it, which a busy machine may take a moment to do.
    while (!open() && Date.now() - started < 20000) await sleep(50);
    assert.ok(open(), 'the connection was never held');
    while (open() && Date.now() - started < 45000) await sleep(250);
    const seconds = (Date.now() - started) / 1000;
    assert.ok(!open(), `still open after ${seconds} s`);
    assert.ok(seconds >= 29 && seconds < 40, `closed after ${seconds} s`);
    assert.equal((await q.get('/ping')).text, 'quillmere');
    sock.destroy();
  });
});

// Sends one request on a connection of its own and resolves once the whole answer is in,
// with the connection still open: { sock, status }.
function answeredAndHeld(port, head, body) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let got = Buffer.alloc(0);
    sock.on('error', () => {}); // a refusal may close the connection while the body goes out
    sock.on('close', () => reject(new Error(`closed before the answer: ${got.toString('latin1').slice(0, 200)}`)));
    sock.on('data', (d) => {
      got = Buffer.concat([got, d]);
      const text = got.toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      const length = Number(text.match(/\r\nContent-Length: (\d+)/i)?.[1]);
      if (end >= 0 && got.length >= end + 4 + length) {
        sock.removeAllListeners('close');
        resolve({ sock, status: Number(text.slice(9, 12)) });
      }
    });
    sock.on('connect', () => { sock.write(head); sock.write(body); });
  });
}

describe('4 MiB posted to /backups on 300 connections left open', () => {
  const body = Buffer.alloc(4 * MiB, 'x'); // no progress file, so a check that reads it refuses it
  const cases = [
    { name: 'without the page\'s Origin (refused before the body is read)', origin: false, status: 403 },
    { name: 'from the page (read, answered and let go)', origin: true, status: 400 },
  ];
  for (const c of cases) {
    test(`${c.name}: the memory grows by under 44 MB`, async () => {
      const q = await startQuillmere();
      const held = [];
      try {
        await q.get('/ping');
        // Counted from the start, so that a sanitizer's own memory is not the program's.
        const start = processUsage(q.child.pid).rss;
        const head = `POST /backups/check HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\nContent-Length: ${body.length}\r\n` +
          (c.origin ? `Origin: http://127.0.0.1:${q.port}\r\n` : '') + '\r\n';
        for (let i = 0; i < 300; i++) {
          const r = await answeredAndHeld(q.port, head, body);
          held.push(r.sock);
          assert.equal(r.status, c.status, `request ${i + 1}`);
        }
        const { rss } = processUsage(q.child.pid);
        assert.ok(rss - start < 44 * MiB, `RSS ${(start / MiB).toFixed(1)} MiB at the start, ${(rss / MiB).toFixed(1)} MiB with ${held.length} connections held`);
        assert.equal((await q.get('/ping')).text, 'quillmere');
      } finally {
        for (const s of held) s.destroy();
        await q.stop();
      }
    });
  }
});

describe('wrong PINs from one IPv6 network', () => {
  const ns = `qm-v6-${process.pid}`;
  let child;

  before(() => {
    addNamespace(ns);
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    for (const a of ['2001:db8::1', '2001:db8::2', '2001:db8:0:1::1']) ip('-n', ns, 'addr', 'add', `${a}/128`, 'dev', 'lo', 'nodad');
  });
  after(() => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    removeNamespace(ns);
  });

  test('lock out every address of the /64, and no other network or IPv4', async () => {
    let port, dataDir;
    ({ child, port, dataDir } = await startInNamespace(ns));
    const pin = readFileSync(path.join(dataDir, 'pin.txt'), 'utf8');
    const from = (source, sent) => requestFrom(ns, port, {
      path: '/api/progress', address: '2001:db8::1', localAddress: source, headers: { 'X-Pin': sent },
    }).status;
    const wrong = pin === '000000' ? '111111' : '000000';
    for (let i = 0; i < 5; i++) assert.equal(from('2001:db8::1', wrong), 401, `wrong PIN ${i + 1}`);
    assert.equal(from('2001:db8::2', pin), 429, 'another address of the same /64 is locked too');
    assert.equal(from('2001:db8:0:1::1', pin), 200, 'another /64 is not');
    assert.equal(requestFrom(ns, port, { path: '/api/progress', headers: { 'X-Pin': pin } }).status, 200, 'nor is IPv4');
  });
});
