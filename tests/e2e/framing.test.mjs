// Bodies whose framing two readers could see differently: each must get the HTTP layer's
// 400, close the connection, and never reach a handler, so that what follows it on the
// connection is never served as a request of its own.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, rawExchange, root } from '../lib/quillmere.mjs';

const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
const change = JSON.stringify({ id: builtin.items[0].id, state: 'chasing' });
const size = change.length.toString(16);

// A save of `change` framed by `headers` and `body`, with a /ping pipelined behind it
// (asking to close the connection after its answer when `close`).
function pipeline(port, pin, { version = '1.1', headers, body, close = false }) {
  return `POST /api/progress HTTP/${version}\r\nHost: 127.0.0.1:${port}\r\nX-Pin: ${pin}\r\n${headers}\r\n` +
    body + `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${close ? 'Connection: close\r\n' : ''}\r\n`;
}

const hostile = [
  { name: 'chunked, identity', headers: 'Transfer-Encoding: chunked, identity\r\n',
    body: `${size}\r\n${change}\r\n0\r\n\r\n` },
  { name: 'chunked, chunked', headers: 'Transfer-Encoding: chunked, chunked\r\n',
    body: `${size}\r\n${change}\r\n0\r\n\r\n` },
  { name: 'chunked given twice', headers: 'Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n',
    body: `${size}\r\n${change}\r\n0\r\n\r\n` },
  { name: 'xchunked with a Content-Length', headers: `Transfer-Encoding: xchunked\r\nContent-Length: ${change.length}\r\n`,
    body: change },
  { name: 'chunked with a Content-Length', headers: `Transfer-Encoding: chunked\r\nContent-Length: ${change.length + 10}\r\n`,
    body: `${size}\r\n${change}\r\n0\r\n\r\n` },
  { name: 'chunked in HTTP/1.0', version: '1.0', headers: 'Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n',
    body: `${size}\r\n${change}\r\n0\r\n\r\n` },
  { name: 'chunk data without its CRLF', headers: 'Transfer-Encoding: chunked\r\n',
    body: `${size}\r\n${change}0\r\n\r\n` },
  { name: 'a broken chunk-size line after a complete chunk', headers: 'Transfer-Encoding: chunked\r\n',
    body: `${size}\r\n${change}\r\nzz\r\n\r\n` },
  { name: 'a 16,000-byte trailer in one read', headers: 'Transfer-Encoding: chunked\r\n',
    body: `${size}\r\n${change}\r\n0\r\nX-Trailer: ${'a'.repeat(16000)}\r\n\r\n` },
];

describe('strict body framing', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());
  const view = async () => JSON.parse((await q.get('/api/progress', { headers: { 'X-Pin': q.pin() } })).text);

  test('is answered 400 and closed, with no second answer and nothing saved', async () => {
    const before = await view();
    for (const c of hostile) {
      // Closed at once after the 400; open, it would wait for the 10 s header deadline at least.
      const started = Date.now();
      const answer = await rawExchange(q.port, pipeline(q.port, q.pin(), c), { wait: 8000 });
      assert.ok(Date.now() - started < 7500, `${c.name}: the connection stayed open`);
      assert.match(answer, /^HTTP\/1\.[01] 400 /, `${c.name}: ${answer.slice(0, 120)}`);
      assert.equal(answer.match(/HTTP\/1\.[01] \d{3} /g).length, 1, `${c.name}: ${answer}`);
      assert.doesNotMatch(answer, /quillmere/, c.name);
    }
    assert.deepEqual(await view(), before, 'a refused body changed the progress');
    assert.equal(q.child.exitCode, null);
  });

  test('a plainly chunked save with a small trailer is applied, and the pipelined request served', async () => {
    const before = await view();
    const answer = await rawExchange(q.port, pipeline(q.port, q.pin(), {
      headers: 'Transfer-Encoding: chunked\r\n', body: `${size}\r\n${change}\r\n0\r\nX-Trailer: fine\r\n\r\n`, close: true,
    }), { wait: 20000 });
    assert.match(answer, /^HTTP\/1\.1 200 [\s\S]*"chasing"[\s\S]*HTTP\/1\.1 200 [\s\S]*quillmere$/);
    const after = await view();
    assert.equal(after.rev, before.rev + 1);
    assert.equal(after.items[builtin.items[0].id].state, 'chasing');
  });
});
