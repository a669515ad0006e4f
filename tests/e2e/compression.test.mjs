// Gzip answers from the real program: the page, the icons and the item list go out
// compressed exactly when Accept-Encoding allows it, and decode to the very bytes of the
// plain answer and of the files; the compressed list follows an adopted update; a large
// progress view is compressed and reads as the same JSON as the plain one.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { startQuillmere, request, sleep, root, linuxBinary } from '../lib/quillmere.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';

// The program's client must reach only this test's site, whatever proxy the machine names.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

// The page is the copy the build stripped and embeds; the rest are the source files.
const filePath = (p) => (p.startsWith('web/') ? path.join(path.dirname(linuxBinary), p) : path.join(root, p));
const file = (p) => readFileSync(filePath(p));
const builtin = JSON.parse(file('assets/items.json'));

// Accept-Encoding as sent (undefined: no header), and whether the answer is gzip.
const asks = [
  [undefined, false],
  ['', false],
  ['identity', false],
  ['br, deflate', false],
  ['gzip;q=0', false],
  ['*, gzip;q=0', false],
  ['gzip', true],
  ['gzip, deflate, br, zstd', true],
  ['X-Gzip', true],
  ['*', true],
];

const routes = [
  // path, the file it sends, content type
  ['/', 'web/index.html', 'text/html; charset=utf-8'],
  ['/icon.png', 'assets/icon.png', 'image/png'],
  ['/favicon.ico', 'assets/icon.png', 'image/png'],
  ['/apple-touch-icon.png', 'assets/apple-touch-icon.png', 'image/png'],
  ['/api/items', 'assets/items.json', 'application/json'],
];

function get(q, p, acceptEncoding, extra = {}) {
  const headers = { 'X-Pin': q.pin(), ...extra };
  if (acceptEncoding !== undefined) headers['Accept-Encoding'] = acceptEncoding;
  return request(q.port, { path: p, headers });
}

function assertFourHeaders(r, type, what) {
  assert.equal(r.headers['content-type'], type, what);
  assert.equal(r.headers['cache-control'], 'no-store', what);
  assert.equal(r.headers['x-frame-options'], 'DENY', what);
  assert.equal(r.headers['x-content-type-options'], 'nosniff', what);
}

describe('gzip answers', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());

  test('the page, the icons and the list are gzip exactly when asked, and decode to the files', async () => {
    for (const [p, source, type] of routes) {
      const bytes = file(source);
      for (const [ask, gzipped] of asks) {
        const what = `${p} with ${JSON.stringify(ask)}`;
        const r = await get(q, p, ask);
        assert.equal(r.status, 200, what);
        assertFourHeaders(r, type, what);
        assert.equal(r.headers.vary, 'Accept-Encoding', what);
        assert.equal(Number(r.headers['content-length']), r.body.length, what);
        if (gzipped) {
          assert.equal(r.headers['content-encoding'], 'gzip', what);
          assert.ok(gunzipSync(r.body).equals(bytes), `${what}: does not decode to ${source}`);
        } else {
          assert.equal(r.headers['content-encoding'], undefined, what);
          assert.ok(r.body.equals(bytes), `${what}: not ${source} byte for byte`);
        }
      }
    }
  });

  test('a first load sends the bytes that the build\'s zopfli makes of the page and the built-in list', async () => {
    for (const [p, source] of [['/', 'web/index.html'], ['/api/items', 'assets/items.json']]) {
      const expected = execFileSync('zopfli', ['-c', filePath(source)]);
      const r = await get(q, p, 'gzip, deflate');
      assert.ok(r.body.equals(expected), `${p}: ${r.body.length} bytes, zopfli makes ${expected.length}`);
      assert.ok(r.body.length < file(source).length / 2, p);
    }
  });

  test('a large progress view is gzip and reads as the plain one; small views and errors stay plain', async () => {
    const small = await get(q, '/api/progress', 'gzip');
    assert.equal(small.status, 200);
    assert.equal(small.headers['content-encoding'], undefined, 'a view of a few dozen bytes');
    assert.equal(small.headers.vary, 'Accept-Encoding');
    assert.match(small.text, /^\{"dataVersion":1,"items":\{\},"rev":\d+,"update":null\}$/);

    // Twenty chased items with the first step of their first route: about 1.5 kB.
    let last;
    for (const item of builtin.items.slice(0, 20)) {
      const source = item.routes[0].source;
      for (const change of [{ id: item.id, state: 'chasing' }, { id: item.id, step: `${source}/${builtin.sources[source].steps[0].id}`, done: true }]) {
        last = await request(q.port, {
          method: 'POST', path: '/api/progress', body: JSON.stringify(change),
          headers: { 'X-Pin': q.pin(), 'Accept-Encoding': 'gzip' },
        });
        assert.equal(last.status, 200, last.text);
      }
    }
    const plain = await get(q, '/api/progress', undefined);
    const zipped = await get(q, '/api/progress', 'gzip, deflate, br');
    assert.ok(plain.body.length > 1000, `${plain.body.length} bytes`);
    assert.equal(plain.headers['content-encoding'], undefined);
    for (const [r, what] of [[zipped, 'poll'], [last, 'answer to the last change']]) {
      assert.equal(r.headers['content-encoding'], 'gzip', what);
      assert.equal(r.headers.vary, 'Accept-Encoding', what);
      assertFourHeaders(r, 'application/json', what);
      assert.ok(r.body.length < plain.body.length / 3, `${what}: ${r.body.length} bytes`);
      assert.deepEqual(JSON.parse(gunzipSync(r.body)), JSON.parse(plain.text), what);
    }

    const errors = [
      ['/api/progress', { 'X-Pin': 'wrong' }, 401],
      ['/nothing', {}, 404],
      ['/api/nothing', {}, 404],
    ];
    for (const [p, extra, status] of errors) {
      const r = await get(q, p, 'gzip', extra);
      assert.equal(r.status, status, p);
      assert.equal(r.headers['content-encoding'], undefined, p);
      assert.equal(r.headers.vary, undefined, p);
      assert.doesNotThrow(() => JSON.parse(r.text), p);
    }
    // /ping, which the single-instance probe reads, is never compressed.
    const ping = await get(q, '/ping', 'gzip');
    assert.equal(ping.text, 'quillmere');
    assert.equal(ping.headers['content-encoding'], undefined);
  });
});

describe('the compressed list after an update', () => {
  let site;
  before(async () => { site = await startUpdateSite(); });
  after(() => site.close());

  test('follows the adopted list at once', async () => {
    const newer = structuredClone(builtin);
    newer.dataVersion = 2;
    newer.items[0].name = `${newer.items[0].name} Remade`;
    const newerBytes = Buffer.from(JSON.stringify(newer, null, 1));
    site.set('/site/version.json', { body: '{"data":2,"version":"1.0.0"}' });
    site.set('/site/items.json', { body: newerBytes });
    const q = await startQuillmere({ env: { QUILLMERE_UPDATE_URL: site.url('/site') } });
    try {
      const before = await get(q, '/api/items', 'gzip');
      assert.ok(gunzipSync(before.body).equals(file('assets/items.json')));
      const end = Date.now() + 20000;
      while (!q.log().includes('item list updated to version 2')) {
        assert.ok(Date.now() < end, 'the list was not adopted');
        await sleep(100);
      }
      const zipped = await get(q, '/api/items', 'gzip');
      assert.equal(zipped.headers['content-encoding'], 'gzip');
      assert.ok(gunzipSync(zipped.body).equals(newerBytes), 'the gzip answer is not the adopted list');
      const plain = await get(q, '/api/items', undefined);
      assert.ok(plain.body.equals(newerBytes));
      const view = await get(q, '/api/progress', 'gzip');
      const viewBytes = view.headers['content-encoding'] === 'gzip' ? gunzipSync(view.body) : view.body;
      assert.equal(JSON.parse(viewBytes).dataVersion, 2);
    } finally {
      await q.stop();
    }
  });
});
