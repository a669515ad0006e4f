// A local update site for tests: an HTTP or HTTPS server on 127.0.0.1 whose routes each
// test sets, with a log of what every request asked for and how much of its body the
// client actually took.
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { tempDir } from './quillmere.mjs';

const chunkSize = 64 * 1024;

// Bytes [offset, offset + length) of an endless pattern that does not repeat at any
// power-of-two period, so that a lost, doubled or reordered chunk changes the hash.
export function patternBytes(length, offset = 0) {
  const b = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) {
    const n = offset + i;
    b[i] = (n * 7 + Math.floor(n / 1000)) & 0xff;
  }
  return b;
}

// A self-signed certificate for 127.0.0.1 (name and address both right), so that a
// client can refuse it only for its issuer.
export function selfSignedCertificate() {
  const dir = tempDir('quillmere-tls-');
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1', '-days', '1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

// Routes, by path without the query:
//   { body, status = 200, headers }   a Buffer or a text
//   { size, status = 200 }            `size` pattern bytes, written only as fast as the client takes them
//   { drip }                          a 200 announcing `drip` bytes, then sending one a second
//   { hang: true }                    reads the request and never answers
//   { redirect, status = 302 }        Location: `redirect`
//   delayMs on any of them            waits that long before the status line
// Paths without a route get 404 "no such file".
//
// Every request is logged as { path, headers, arrivedAt, bodyBytes, complete, closedEarly }:
// arrivedAt is the Date.now() at which the site took it (before any delayMs), bodyBytes
// counts the body bytes that the kernel accepted, complete says the whole body went out,
// closedEarly that the client dropped the connection before that.
export async function startUpdateSite({ tls = false } = {}) {
  const routes = new Map();
  const requests = [];
  const pending = new Set();
  const tlsErrors = [];
  const timers = new Set();
  const later = (ms, fn) => { const t = setTimeout(() => { timers.delete(t); fn(); }, ms); timers.add(t); return t; };

  const handler = (req, res) => {
    const entry = { path: req.url.split('?')[0], headers: req.headers, arrivedAt: Date.now(), bodyBytes: 0, complete: false, closedEarly: false };
    requests.push(entry);
    const done = new Promise((resolve) => {
      res.on('finish', () => { entry.complete = true; resolve(); });
      res.on('close', () => { if (!entry.complete) entry.closedEarly = true; resolve(); });
    });
    pending.add(done);
    done.then(() => pending.delete(done));

    const route = routes.get(entry.path) ?? { status: 404, body: 'no such file' };
    const answer = () => serve(route, res, entry, later);
    if (route.delayMs) {
      const t = later(route.delayMs, answer);
      res.on('close', () => { clearTimeout(t); timers.delete(t); });
    } else {
      answer();
    }
  };

  let certificate;
  let server;
  if (tls) {
    certificate = selfSignedCertificate();
    server = https.createServer({ key: certificate.key, cert: certificate.cert }, handler);
    server.on('tlsClientError', (err) => tlsErrors.push(err.message));
  } else {
    server = http.createServer(handler);
  }
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const origin = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;

  return {
    port,
    origin,
    certificate: certificate?.cert,
    requests,
    tlsErrors,
    url: (p) => origin + p,
    set(p, route) { routes.set(p, route); },
    // prefix/1 -> prefix/2 -> ... -> prefix/n -> target: n redirects in all.
    chain(prefix, n, target, extra = {}) {
      for (let i = 1; i <= n; i++) routes.set(`${prefix}/${i}`, { redirect: i < n ? `${prefix}/${i + 1}` : target, ...extra });
      return `${prefix}/1`;
    },
    requestsFor(p) { return requests.filter((r) => r.path === p); },
    // Resolves once every response so far has been sent in full or dropped by its client.
    async settled() {
      while (pending.size) await Promise.all([...pending]);
    },
    async close() {
      for (const t of timers) clearTimeout(t);
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

function serve(route, res, entry, later) {
  if (res.destroyed) return;
  if (route.hang) return;
  if (route.redirect !== undefined) {
    res.writeHead(route.status ?? 302, { Location: route.redirect, 'Content-Length': 0 });
    res.end();
    return;
  }
  if (route.drip !== undefined) {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': route.drip });
    let sent = 0;
    const started = Date.now();
    // Each byte at its own second from the start, so that a busy event loop's late
    // timers do not add up over the body.
    const next = () => {
      if (res.destroyed) return;
      if (sent === route.drip) { res.end(); return; }
      res.write(patternBytes(1, sent), () => { entry.bodyBytes++; });
      sent++;
      later(Math.max(0, started + sent * 1000 - Date.now()), next);
    };
    next();
    return;
  }
  const status = route.status ?? 200;
  if (route.size !== undefined) {
    res.writeHead(status, { 'Content-Type': 'application/octet-stream', 'Content-Length': route.size, ...route.headers });
    let offset = 0;
    // Backpressure keeps at most one chunk in Node's own buffer, so that bodyBytes is
    // what the client's side of the connection has taken.
    const pump = () => {
      while (offset < route.size && !res.destroyed) {
        const n = Math.min(chunkSize, route.size - offset);
        const chunk = patternBytes(n, offset);
        offset += n;
        const more = res.write(chunk, (err) => { if (!err) entry.bodyBytes += n; });
        if (!more) { res.once('drain', pump); return; }
      }
      if (offset === route.size && !res.destroyed) res.end();
    };
    pump();
    return;
  }
  const body = Buffer.from(route.body ?? '');
  res.writeHead(status, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length, ...route.headers });
  res.end(body, () => { entry.bodyBytes = body.length; });
}
