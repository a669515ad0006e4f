// The HTTP client of the Linux build (through tests/tools/fetch_probe) against a local
// update site: bodies, the size limit, statuses, redirects, TLS and the 20-second limit.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { freePort } from '../lib/quillmere.mjs';
import { startUpdateSite, patternBytes } from '../lib/update_site.mjs';
import { runProbe, sha256 } from '../lib/fetch_probe.mjs';

const MB = 1024 * 1024;
// How long the fetch took: the probe's own figure where it gives one, which leaves out
// the start of its process, else the whole run's.
const fetchSeconds = (r) => (r.ms !== undefined ? r.ms / 1000 : r.seconds);

describe('fetch: bodies, the size limit and statuses', () => {
  let site;
  before(async () => { site = await startUpdateSite(); });
  after(() => site.close());

  test('a 200 answer gives its bytes exactly, and the request carries no headers of the program\'s own', async () => {
    const body = Buffer.from([0, 13, 10, 255, 0x7b, 0x22, 0, 128, ...Buffer.from('{"data":2}\r\n\r\n')]);
    site.set('/version.json', { body });
    const r = await runProbe(site.url('/version.json'), 4096);
    const { seconds, ms, ...outcome } = r;
    assert.deepEqual(outcome, { ok: true, size: body.length, sha256: sha256(body), code: 0 });
    const [req] = site.requestsFor('/version.json');
    assert.deepEqual(Object.keys(req.headers).sort(), ['accept', 'host']);
  });

  test('at most the limit is read: one byte more is "file is too big"', async () => {
    const rows = [
      // body size, limit, read in full
      [0, 4096, true],
      [4096, 4096, true],
      [4097, 4096, false],
      [10485760, 10485760, true],
      [10485761, 10485760, false],
    ];
    for (const [size, limit, fits] of rows) {
      site.set(`/size-${size}`, { size });
      const r = await runProbe(site.url(`/size-${size}`), limit);
      const what = `${size} bytes with the limit ${limit}`;
      if (fits) assert.deepEqual([r.ok, r.size, r.sha256], [true, size, sha256(patternBytes(size))], what);
      else assert.deepEqual([r.ok, r.error], [false, 'file is too big'], what);
    }
  });

  test('a body far beyond the limit is abandoned, not downloaded', async () => {
    site.set('/huge', { size: 50 * MB });
    const r = await runProbe(site.url('/huge'), 4096);
    assert.deepEqual([r.ok, r.error], [false, 'file is too big']);
    await site.settled();
    const [req] = site.requestsFor('/huge');
    assert.equal(req.closedEarly, true);
    // What the two sockets' buffers hold is a few megabytes at most.
    assert.ok(req.bodyBytes < 16 * MB, `the site sent ${req.bodyBytes} bytes`);
  });

  test('a final status other than 200 is "status N", and its body is not read', async () => {
    const rows = [
      // status, body
      [404, 'not here'],
      [500, 'broken'],
      [201, 'created'],
      [204, ''],
      [206, 'part'],
      [304, ''],
      [302, 'a redirect without a Location is final'],
    ];
    for (const [status, body] of rows) {
      site.set(`/status-${status}`, { status, body });
      const r = await runProbe(site.url(`/status-${status}`), 4096);
      assert.deepEqual([r.ok, r.error], [false, `status ${status}`], `status ${status}`);
    }

    site.set('/huge-404', { status: 404, size: 50 * MB });
    const r = await runProbe(site.url('/huge-404'), 100 * MB);
    assert.deepEqual([r.ok, r.error], [false, 'status 404']);
    await site.settled();
    const [req] = site.requestsFor('/huge-404');
    assert.equal(req.closedEarly, true);
    assert.ok(req.bodyBytes < 16 * MB, `the site sent ${req.bodyBytes} bytes`);
  });
});

describe('fetch: redirects', () => {
  let site, secure;
  before(async () => {
    site = await startUpdateSite();
    secure = await startUpdateSite({ tls: true });
    site.set('/items.json', { body: 'the list' });
  });
  after(async () => { await site.close(); await secure.close(); });

  test('ten redirects are followed to the file; the eleventh is refused', async () => {
    const ten = await runProbe(site.url(site.chain('/ten', 10, '/items.json')), 4096);
    assert.deepEqual([ten.ok, ten.sha256], [true, sha256('the list')]);
    assert.equal(site.requests.filter((r) => r.path.startsWith('/ten/')).length, 10);

    const before = site.requestsFor('/items.json').length;
    const eleven = await runProbe(site.url(site.chain('/eleven', 11, '/items.json')), 4096);
    assert.equal(eleven.ok, false);
    assert.match(eleven.error, /redirect/i);
    assert.equal(site.requestsFor('/items.json').length, before, 'the target was never asked for');

    site.set('/loop', { redirect: '/loop', status: 301 });
    const loop = await runProbe(site.url('/loop'), 4096);
    assert.equal(loop.ok, false);
    assert.match(loop.error, /redirect/i);
    assert.equal(site.requestsFor('/loop').length, 11);
  });

  test('statuses 301, 303, 307 and 308 and a relative Location lead to the file as well', async () => {
    for (const [status, location] of [[301, '/items.json'], [303, 'items.json'], [307, site.url('/items.json')], [308, '/items.json?x=1']]) {
      site.set(`/moved-${status}`, { redirect: location, status });
      const r = await runProbe(site.url(`/moved-${status}`), 4096);
      assert.deepEqual([r.ok, r.sha256], [true, sha256('the list')], `status ${status}`);
    }
  });

  test('a redirect to https with a self-signed certificate fails on the certificate', async () => {
    secure.set('/items.json', { body: 'the list' });
    site.set('/to-https', { redirect: secure.url('/items.json') });
    const r = await runProbe(site.url('/to-https'), 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /certificate/i);
    assert.equal(secure.requests.length, 0);
  });

  test('a redirect to a scheme other than http or https is refused', async () => {
    site.set('/to-file', { redirect: 'file:///etc/hostname' });
    const r = await runProbe(site.url('/to-file'), 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /file/);
  });
});

describe('fetch: TLS', () => {
  let secure;
  before(async () => {
    secure = await startUpdateSite({ tls: true });
    secure.set('/version.json', { body: '{"data":1}' });
  });
  after(() => secure.close());

  test('the site is sound for a client that trusts its certificate', async () => {
    const body = await new Promise((resolve, reject) => {
      https.get(secure.url('/version.json'), { ca: secure.certificate }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve(Buffer.concat(chunks).toString()));
      }).on('error', reject);
    });
    assert.equal(body, '{"data":1}');
  });

  test('a self-signed certificate is refused before any request is sent', async () => {
    const before = secure.requests.length;
    const r = await runProbe(secure.url('/version.json'), 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /certificate/i);
    assert.equal(secure.requests.length, before);
  });
});

describe('fetch: no answer in time', { concurrency: true }, () => {
  let site;
  before(async () => {
    site = await startUpdateSite();
    site.set('/never', { hang: true });
    site.set('/drip', { drip: 100 });
    site.set('/late', { body: 'late but in time', delayMs: 3000 });
    site.set('/slow-hops-final', { body: 'never reached', delayMs: 4000 });
    site.chain('/slow-hop', 9, '/slow-hops-final', { delayMs: 4000 });
  });
  after(() => site.close());

  const within20s = (r) => assert.ok(fetchSeconds(r) >= 19 && fetchSeconds(r) <= 23, `${fetchSeconds(r)} s`);

  test('a site that never answers is abandoned after 20 seconds', async () => {
    const r = await runProbe(site.url('/never'), 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /timed out/i);
    within20s(r);
  });

  test('a body dripped one byte a second is abandoned after 20 seconds', async () => {
    const r = await runProbe(site.url('/drip'), 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /timed out/i);
    within20s(r);
    await site.settled();
    const [req] = site.requestsFor('/drip');
    assert.equal(req.closedEarly, true);
    assert.ok(req.bodyBytes >= 18 && req.bodyBytes <= 22, `${req.bodyBytes} bytes`);
  });

  test('the 20 seconds cover all the hops of a redirect chain together', async () => {
    const r = await runProbe(site.url('/slow-hop/1'), 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /timed out/i);
    within20s(r);
    assert.equal(site.requestsFor('/slow-hops-final').length, 0);
  });

  test('an answer that takes 3 seconds is waited for', async () => {
    const r = await runProbe(site.url('/late'), 4096);
    assert.deepEqual([r.ok, r.sha256], [true, sha256('late but in time')]);
  });

  test('a refused connection fails at once with the client\'s text', async () => {
    const r = await runProbe(`http://127.0.0.1:${await freePort()}/version.json`, 4096);
    assert.equal(r.ok, false);
    assert.match(r.error, /connect/i);
    assert.ok(fetchSeconds(r) < 5, `${fetchSeconds(r)} s`);
  });
});
