import { test, describe, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, statSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startQuillmere, request, rawExchange, runToEnd, linuxBinary, tempDir, freePort, root, sleep, builtPage } from '../lib/quillmere.mjs';

const securityHeaders = {
  'cache-control': 'no-store',
  'x-frame-options': 'DENY',
  'x-content-type-options': 'nosniff',
};

describe('routing', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());

  test('pages, icons and errors answer with their status, type and body', async () => {
    const page = builtPage();
    const icon = readFileSync(path.join(root, 'assets/icon.png'));
    const touch = readFileSync(path.join(root, 'assets/apple-touch-icon.png'));
    const pin = q.pin();
    const rows = [
      // method, path, headers, status, content type, body
      ['GET', '/', {}, 200, 'text/html; charset=utf-8', page],
      ['GET', '/', { 'X-Pin': 'wrong' }, 200, 'text/html; charset=utf-8', page],
      ['GET', '/ping', {}, 200, 'text/plain', 'quillmere'],
      ['GET', '/ping?x=1', {}, 200, 'text/plain', 'quillmere'],
      ['GET', '/icon.png', {}, 200, 'image/png', icon],
      ['GET', '/favicon.ico', {}, 200, 'image/png', icon],
      ['GET', '/apple-touch-icon.png', {}, 200, 'image/png', touch],
      ['GET', '/%70ing', {}, 200, 'text/plain', 'quillmere'],
      ['POST', '/', {}, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/nothing', {}, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/ping/', {}, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/api', {}, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/api/', { 'X-Pin': pin }, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/api/', { 'x-pin': pin }, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/api/', { 'X-Pin': ` ${pin}\t` }, 404, 'application/json', '{"error":"Not found"}'],
      ['PUT', '/api/progress', { 'X-Pin': pin }, 404, 'application/json', '{"error":"Not found"}'],
      ['GET', '/api/', {}, 401, 'application/json', '{"error":"Wrong PIN"}'],
    ];
    for (const [method, p, headers, status, type, body] of rows) {
      const r = await request(q.port, { method, path: p, headers });
      const what = `${method} ${p} ${JSON.stringify(headers)}`;
      assert.equal(r.status, status, what);
      assert.equal(r.headers['content-type'], type, what);
      assert.deepEqual(r.body, Buffer.from(body), what);
      for (const [k, v] of Object.entries(securityHeaders)) assert.equal(r.headers[k], v, `${what} ${k}`);
    }
  });

  test('a HEAD request gets the headers of the 404 and no body', async () => {
    const r = await request(q.port, { method: 'HEAD', path: '/' });
    assert.equal(r.status, 404);
    assert.equal(r.body.length, 0);
    assert.equal(r.headers['x-frame-options'], 'DENY');
  });

  test('/connect is refused in plain text unless this PC names 127.0.0.1 or localhost with the port', async () => {
    const refused = 'Open this page on the PC that is running Quillmere.';
    for (const host of [`LOCALHOST:${q.port}`, `[::1]:${q.port}`, `127.0.0.1:${q.port + 1}`, '127.0.0.1', `192.0.2.2:${q.port}`, `localhost.:${q.port}`]) {
      const r = await request(q.port, { path: '/connect', host });
      assert.equal(r.status, 403, host);
      assert.equal(r.headers['content-type'], 'text/plain');
      assert.equal(r.text, refused);
      assert.equal(r.headers['cache-control'], 'no-store');
    }
    for (const host of [`127.0.0.1:${q.port}`, `localhost:${q.port}`]) {
      const r = await request(q.port, { path: '/connect', host, localAddress: '127.0.0.5' });
      assert.notEqual(r.status, 403, host);
    }
  });

  test('a malformed request gets the HTTP layer\'s 400 and the server lives on', async () => {
    const answer = await rawExchange(q.port, 'GARBAGE\r\n\r\n');
    assert.match(answer, /^HTTP\/1\.1 400 /);
    assert.doesNotMatch(answer, /X-Frame-Options/);
    const bad = await rawExchange(q.port, 'GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.match(bad, /^HTTP\/1\.1 400 /);
    const r = await q.get('/ping');
    assert.equal(r.text, 'quillmere');
  });

  test('requests on one kept-alive connection are answered in turn', async () => {
    const two = `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\n\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1:${q.port}\r\nConnection: close\r\n\r\n`;
    const answer = await rawExchange(q.port, two);
    assert.equal(answer.match(/HTTP\/1\.1 /g).length, 2);
    assert.match(answer, /quillmere[\s\S]*404 Not Found/);
  });
});

describe('PIN lock-out', () => {
  test('five wrong PINs from one address lock it out; other addresses are served', async () => {
    const q = await startQuillmere();
    try {
      const pin = q.pin();
      for (let i = 1; i <= 5; i++) {
        const r = await request(q.port, { path: '/api/progress', headers: { 'X-Pin': '000000x' }, localAddress: '127.0.0.2' });
        assert.equal(r.status, 401, `try ${i}`);
        assert.equal(r.text, '{"error":"Wrong PIN"}');
      }
      const locked = await request(q.port, { path: '/api/progress', headers: { 'X-Pin': pin }, localAddress: '127.0.0.2' });
      assert.equal(locked.status, 429);
      assert.equal(locked.text, '{"error":"Too many wrong PINs. Wait 5 minutes and try again."}');
      const other = await request(q.port, { path: '/api/', headers: { 'X-Pin': pin }, localAddress: '127.0.0.1' });
      assert.equal(other.status, 404);
      // Pages need no PIN, so a locked-out phone still loads them.
      const page = await request(q.port, { path: '/ping', localAddress: '127.0.0.2' });
      assert.equal(page.status, 200);
    } finally {
      await q.stop();
    }
  });

  test('over IPv6 the client is counted under ::1', async () => {
    const q = await startQuillmere();
    try {
      for (let i = 0; i < 5; i++) await request(q.port, { address: '::1', path: '/api/', host: `localhost:${q.port}` });
      const r6 = await request(q.port, { address: '::1', path: '/api/', host: `localhost:${q.port}`, headers: { 'X-Pin': q.pin() } });
      assert.equal(r6.status, 429);
      const r4 = await request(q.port, { path: '/api/', headers: { 'X-Pin': q.pin() } });
      assert.equal(r4.status, 404);
    } finally {
      await q.stop();
    }
  });
});

describe('PIN file', () => {
  test('a new PIN is six digits in a 0600 file, the same on the next start', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir });
    const first = readFileSync(path.join(dataDir, 'pin.txt'), 'utf8');
    await q.stop();
    assert.match(first, /^[0-9]{6}$/);
    assert.equal(statSync(path.join(dataDir, 'pin.txt')).mode & 0o777, 0o600);
    q = await startQuillmere({ dataDir });
    assert.equal(q.pin(), first);
    await q.stop();
  });

  test('the PIN is the trimmed file; blank files get a new PIN; a byte-order mark stays part of it', async () => {
    const cases = [
      { file: '  4711\n', send: '4711', status: 404 },
      { file: '\ufeff123456', send: '123456', status: 401 },
    ];
    for (const c of cases) {
      const dataDir = tempDir();
      writeFileSync(path.join(dataDir, 'pin.txt'), c.file);
      const q = await startQuillmere({ dataDir });
      const r = await q.get('/api/', { headers: { 'X-Pin': c.send } });
      assert.equal(r.status, c.status, JSON.stringify(c.file));
      assert.equal(readFileSync(path.join(dataDir, 'pin.txt'), 'utf8'), c.file, 'the file is not rewritten');
      await q.stop();
    }
    for (const blank of ['', ' \r\n\t ']) {
      const dataDir = tempDir();
      writeFileSync(path.join(dataDir, 'pin.txt'), blank);
      const q = await startQuillmere({ dataDir });
      assert.match(readFileSync(path.join(dataDir, 'pin.txt'), 'utf8'), /^[0-9]{6}$/);
      await q.stop();
    }
  });

  test('a data folder that cannot be created ends start-up with the settings message', async () => {
    const dataDir = tempDir();
    writeFileSync(path.join(dataDir, 'file'), 'x');
    const r = await runToEnd(linuxBinary, [], { QUILLMERE_DATA: path.join(dataDir, 'file', 'sub'), QUILLMERE_PORT: String(await freePort()), QUILLMERE_NO_BROWSER: '1' });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^Quillmere: Quillmere could not save its settings\.\n\nopen .*pin\.txt: /);
  });
});

describe('start-up', () => {
  test('a second copy opens the running copy\'s page and ends with status 0', async () => {
    const q = await startQuillmere();
    try {
      for (const args of [[], ['--background']]) {
        const r = await runToEnd(linuxBinary, args, { QUILLMERE_DATA: q.dataDir, QUILLMERE_PORT: String(q.port), QUILLMERE_NO_BROWSER: '1' });
        assert.equal(r.code, 0);
      }
      const log = q.log();
      const opened = log.split('\n').filter((l) => l.endsWith(`would open http://127.0.0.1:${q.port}/`));
      assert.equal(opened.length, 3, log); // the first copy at start, then the two later ones
      assert.doesNotMatch(log, new RegExp(q.pin()));
      assert.equal(log.split('\n').filter((l) => l.includes('version 1.0.0 started')).length, 1);
    } finally {
      await q.stop();
    }
  });

  test('a port held by another program gives the port message and status 1', async () => {
    const port = await freePort();
    const holder = net.createServer(() => { /* accepts and never answers */ });
    await new Promise((r) => holder.listen(port, '::', r));
    try {
      const dataDir = tempDir();
      const started = Date.now();
      const r = await runToEnd(linuxBinary, [], { QUILLMERE_DATA: dataDir, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' });
      assert.equal(r.code, 1);
      const message = `Quillmere could not start because another program is using port ${port}. Restart your PC and try again.`;
      assert.ok(r.stderr.startsWith(`Quillmere: ${message}\n\n`), r.stderr);
      assert.ok(Date.now() - started >= 1900, 'the probe waited for its two seconds');
      assert.match(readFileSync(path.join(dataDir, 'log.txt'), 'utf8'), new RegExp(`^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ${message.replace(/\./g, '\\.')}: listen tcp :${port}: `, 'm'));
    } finally {
      holder.close();
    }
  });

  test('a port that is not a number is named in the message', async () => {
    const r = await runToEnd(linuxBinary, [], { QUILLMERE_DATA: tempDir(), QUILLMERE_PORT: 'abc', QUILLMERE_NO_BROWSER: '1' });
    assert.equal(r.code, 1);
    assert.ok(r.stderr.startsWith('Quillmere: Quillmere could not start because another program is using port abc. Restart your PC and try again.\n\n'), r.stderr);
  });

  test('the log holds the start line and the address without the PIN', async () => {
    const q = await startQuillmere();
    // The address line follows the start line once start-up has gone as far as the browser.
    for (const end = Date.now() + 20000; !q.log().includes('would open') && Date.now() < end;) await sleep(50);
    await q.stop();
    const lines = q.log().split('\n').filter(Boolean);
    assert.match(lines[0], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  version 1\.0\.0 started$/);
    assert.equal(lines[1].slice(21), `would open http://127.0.0.1:${q.port}/`);
    assert.equal(statSync(path.join(q.dataDir, 'log.txt')).mode & 0o777, 0o644);
  });
});
