// The HTTP client of the Windows build (WinHTTP, through fetch_probe.exe under Wine)
// against a local update site on the host.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { startUpdateSite, patternBytes } from '../lib/update_site.mjs';
import { runProbe, sha256, windowsProbe, withoutProxies } from '../lib/fetch_probe.mjs';
import { ensurePrefix, wineEnv, stopWine } from '../lib/wine.mjs';

const MB = 1024 * 1024;
// Wine's WinHTTP also takes a proxy from http_proxy.
const env = () => withoutProxies(wineEnv());
const fetchExe = (address, limit) => runProbe(address, limit, { command: 'wine', args: [windowsProbe], env: env() });

// Makes the prefix's user trust the certificate as a root, the way Windows keeps one in
// the registry: a value "Blob" holding the DER as property 32 under its SHA-1 name.
function trustCertificate(pem) {
  const der = new X509Certificate(pem).raw;
  const name = createHash('sha1').update(der).digest('hex').toUpperCase();
  const head = Buffer.alloc(12);
  head.writeUInt32LE(32, 0);
  head.writeUInt32LE(1, 4);
  head.writeUInt32LE(der.length, 8);
  const key = `HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\${name}`;
  execFileSync('wine', ['reg', 'add', key, '/v', 'Blob', '/t', 'REG_BINARY', '/d', Buffer.concat([head, der]).toString('hex'), '/f'], { env: env(), stdio: 'ignore' });
  return () => execFileSync('wine', ['reg', 'delete', key, '/f'], { env: env(), stdio: 'ignore' });
}

describe('fetch_probe.exe (WinHTTP)', () => {
  let site, secure;
  before(async () => {
    ensurePrefix();
    site = await startUpdateSite();
    secure = await startUpdateSite({ tls: true });
  });
  after(async () => {
    await site.close();
    await secure.close();
    stopWine();
  });

  test('a 200 answer gives its bytes exactly, with no agent name or other header of the program\'s own', async () => {
    const body = Buffer.from([0, 13, 10, 255, 0x7b, 0x22, 0, 128, ...Buffer.from('{"data":2}\r\n\r\n')]);
    site.set('/version.json', { body });
    const r = await fetchExe(site.url('/version.json'), 4096);
    assert.deepEqual([r.ok, r.size, r.sha256], [true, body.length, sha256(body)]);
    const [req] = site.requestsFor('/version.json');
    assert.deepEqual(Object.keys(req.headers).filter((h) => !['host', 'connection'].includes(h)), []);
  });

  test('at most the limit is read: one byte more is "file is too big"', async () => {
    for (const [size, limit, fits] of [[4096, 4096, true], [4097, 4096, false], [10485760, 10485760, true], [10485761, 10485760, false]]) {
      site.set(`/size-${size}`, { size });
      const r = await fetchExe(site.url(`/size-${size}`), limit);
      const what = `${size} bytes with the limit ${limit}`;
      if (fits) assert.deepEqual([r.ok, r.size, r.sha256], [true, size, sha256(patternBytes(size))], what);
      else assert.deepEqual([r.ok, r.error], [false, 'file is too big'], what);
    }
    site.set('/huge', { size: 50 * MB });
    const r = await fetchExe(site.url('/huge'), 4096);
    assert.deepEqual([r.ok, r.error], [false, 'file is too big']);
    await site.settled();
    const [req] = site.requestsFor('/huge');
    assert.equal(req.closedEarly, true);
    assert.ok(req.bodyBytes < 16 * MB, `the site sent ${req.bodyBytes} bytes`);
  });

  test('a status other than 200 is "status N", and a huge body behind it is not read', async () => {
    for (const status of [404, 500, 204]) {
      site.set(`/status-${status}`, { status, body: status === 204 ? '' : 'no' });
      const r = await fetchExe(site.url(`/status-${status}`), 4096);
      assert.deepEqual([r.ok, r.error], [false, `status ${status}`]);
    }
    site.set('/huge-404', { status: 404, size: 50 * MB });
    const r = await fetchExe(site.url('/huge-404'), 100 * MB);
    assert.deepEqual([r.ok, r.error], [false, 'status 404']);
    await site.settled();
    const [req] = site.requestsFor('/huge-404');
    assert.equal(req.closedEarly, true);
    assert.ok(req.bodyBytes < 16 * MB, `the site sent ${req.bodyBytes} bytes`);
  });

  test('ten redirects are followed to the file; the eleventh is refused', async () => {
    site.set('/items.json', { body: 'the list' });
    const ten = await fetchExe(site.url(site.chain('/ten', 10, '/items.json')), 4096);
    assert.deepEqual([ten.ok, ten.sha256], [true, sha256('the list')]);

    const before = site.requestsFor('/items.json').length;
    const eleven = await fetchExe(site.url(site.chain('/eleven', 11, '/items.json')), 4096);
    assert.equal(eleven.ok, false);
    assert.equal(site.requests.filter((r) => r.path.startsWith('/eleven/')).length, 11);
    assert.equal(site.requestsFor('/items.json').length, before, 'the target was never asked for');
  });

  test('https with a self-signed certificate is refused, and fetched once the certificate is trusted', async () => {
    secure.set('/version.json', { body: '{"data":1}' });
    const refused = await fetchExe(secure.url('/version.json'), 4096);
    assert.equal(refused.ok, false);
    // Windows names the issuer; Wine reports every failed check as a secure channel error.
    assert.match(refused.error, /certificate|secur|12157|12175/i);
    assert.equal(secure.requests.length, 0);

    const untrust = trustCertificate(secure.certificate);
    try {
      const r = await fetchExe(secure.url('/version.json'), 4096);
      assert.deepEqual([r.ok, r.sha256], [true, sha256('{"data":1}')]);
    } finally {
      untrust();
    }
  });

  describe('no answer in time', { concurrency: true }, () => {
    before(async () => {
      site.set('/never', { hang: true });
      site.set('/drip', { drip: 100 });
      site.set('/slow-hops-final', { body: 'never reached', delayMs: 4000 });
      site.chain('/slow-hop', 9, '/slow-hops-final', { delayMs: 4000 });
    });
    // Timed inside the probe, around the fetch: Wine's start of the process, slow on a busy
    // machine with three of them at once, is no part of the 20 seconds.
    const within20s = (r) => assert.ok(r.ms >= 19000 && r.ms <= 23000, `${r.ms} ms`);

    test('a site that never answers is abandoned after 20 seconds', async () => {
      const r = await fetchExe(site.url('/never'), 4096);
      assert.equal(r.ok, false);
      within20s(r);
    });

    test('a body dripped one byte a second is abandoned after 20 seconds', async () => {
      const r = await fetchExe(site.url('/drip'), 4096);
      assert.equal(r.ok, false);
      within20s(r);
      await site.settled();
      const [req] = site.requestsFor('/drip');
      assert.equal(req.closedEarly, true);
    });

    test('the 20 seconds cover all the hops of a redirect chain together', async () => {
      const r = await fetchExe(site.url('/slow-hop/1'), 4096);
      assert.equal(r.ok, false);
      within20s(r);
      assert.equal(site.requestsFor('/slow-hops-final').length, 0);
    });
  });
});
