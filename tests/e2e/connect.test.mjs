import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, request, tempDir, root } from '../lib/quillmere.mjs';
import { ip, addNamespace, removeNamespace, requestFrom, startInNamespace } from '../lib/netns.mjs';

const refused = 'Open this page on the PC that is running Quillmere.';
const imageHead = '<img alt="QR code that opens the phone page" src="data:image/png;base64,';

// What the routing table says this PC would use towards 10.255.255.255, found without the
// program's own code; 127.0.0.1 when there is no route at all.
function routeSource() {
  const r = spawnSync('ip', ['-4', '-o', 'route', 'get', '10.255.255.255'], { encoding: 'utf8' });
  const m = r.status === 0 && r.stdout.match(/\bsrc (\d+\.\d+\.\d+\.\d+)/);
  return m ? m[1] : '127.0.0.1';
}

// The bytes of the one QR code in a PNG; -Sbinary keeps them as they are (no charset guess).
function decodeQr(png) {
  const dir = tempDir('quillmere-qr-');
  const file = path.join(dir, 'code.png');
  try {
    writeFileSync(file, png);
    const r = spawnSync('zbarimg', ['--raw', '-q', '--nodbus', '-Sbinary', file]);
    if (r.error) throw new Error(`zbarimg could not run (the zbar-tools package): ${r.error.message}`);
    assert.equal(r.status, 0, `zbarimg found no code: ${r.stderr}`);
    return r.stdout;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function pngSize(png) {
  assert.deepEqual(png.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), 'a PNG signature');
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

// The parts of a connect page that a person or a camera sees.
function readPage(html) {
  const address = html.match(/<code>([^<]*)<\/code> on the phone/)?.[1];
  const shownPin = html.match(/enter the PIN <code>([^<]*)<\/code>/)?.[1];
  const imageLine = html.split('\n').find((l) => l.startsWith('<img'));
  let png;
  if (imageLine !== undefined) {
    assert.match(imageLine, /^<img alt="QR code that opens the phone page" src="data:image\/png;base64,[A-Za-z0-9+/]+={0,2}">$/);
    png = Buffer.from(imageLine.slice(imageHead.length, -2), 'base64');
  }
  return { address, shownPin, png };
}

function assertNoPin(r, pin, what) {
  assert.equal(r.status, 403, what);
  assert.equal(r.headers['content-type'], 'text/plain', what);
  assert.equal(r.text, refused, what);
  assert.ok(!JSON.stringify(r.headers).includes(pin), `${what}: PIN in the headers`);
  assert.ok(!r.text.includes(pin), `${what}: PIN in the body`);
}

describe('connect page', () => {
  let q;
  before(async () => { q = await startQuillmere(); });
  after(() => q.stop());

  test('this PC gets the page: the code opens the LAN address with the PIN, both also shown as text', async () => {
    const pin = q.pin();
    const lan = `http://${routeSource()}:${q.port}`;
    const asked = [
      // Host, peer address, source address
      [`127.0.0.1:${q.port}`, '127.0.0.1', undefined],
      [`localhost:${q.port}`, '127.0.0.1', '127.0.0.1'],
      [`127.0.0.1:${q.port}`, '127.0.0.1', '127.0.0.9'],
      [`localhost:${q.port}`, '127.0.0.1', '127.45.6.7'],
      [`localhost:${q.port}`, '::1', undefined],
    ];
    for (const [host, address, localAddress] of asked) {
      const what = `${host} from ${localAddress ?? address}`;
      const r = await request(q.port, { path: '/connect', host, address, localAddress });
      assert.equal(r.status, 200, what);
      assert.equal(r.headers['content-type'], 'text/html; charset=utf-8', what);
      assert.equal(r.headers['cache-control'], 'no-store', what);
      assert.equal(r.headers['x-frame-options'], 'DENY', what);
      const page = readPage(r.text);
      assert.equal(page.address, lan, what);
      assert.equal(page.shownPin, pin, what);
      assert.match(r.text, /<p class="mute">Quillmere 1\.0\.0\. /, what);
      assert.ok(page.png, `${what}: no image`);
      assert.deepEqual(pngSize(page.png), [520, 520], what);
      assert.equal(decodeQr(page.png).toString('utf8'), `${lan}/#pin=${pin}`, what);
    }
  });

  test('any other Host gets the plain-text refusal, without the PIN', async () => {
    const pin = q.pin();
    const hosts = [`LOCALHOST:${q.port}`, `[::1]:${q.port}`, `127.0.0.1:${q.port + 1}`, `localhost:${q.port - 1}`, 'localhost', `127.0.0.1:${q.port}.`];
    const lan = routeSource();
    if (lan !== '127.0.0.1') hosts.push(`${lan}:${q.port}`);
    for (const host of hosts) assertNoPin(await request(q.port, { path: '/connect', host }), pin, host);
  });

  test('headless Chromium shows the page with a code that still reads once drawn', async () => {
    const outDir = path.join(root, 'test-output');
    mkdirSync(outDir, { recursive: true });
    const shot = path.join(outDir, 'connect-page.png');
    rmSync(shot, { force: true });
    const profile = tempDir('quillmere-chromium-');
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, `--screenshot=${shot}`,
      '--window-size=600,1200',
    ];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    args.push(`http://127.0.0.1:${q.port}/connect`);
    try {
      const code = await new Promise((resolve, reject) => {
        const child = spawn('/usr/bin/chromium', args, { stdio: 'ignore' });
        const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('chromium did not end')); }, 60000);
        child.on('error', (e) => { clearTimeout(timer); reject(e); });
        child.on('exit', (c) => { clearTimeout(timer); resolve(c); });
      });
      assert.equal(code, 0, 'chromium exit status');
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
    assert.ok(existsSync(shot), 'no screenshot');
    const png = readFileSync(shot);
    assert.deepEqual(pngSize(png), [600, 1200]);
    assert.equal(decodeQr(png).toString('utf8'), `http://${routeSource()}:${q.port}/#pin=${q.pin()}`);
  });
});

describe('connect page with a hand-made PIN', () => {
  test('markup and placeholders in the PIN are shown escaped and as written, and travel unescaped in the code', async () => {
    const dataDir = tempDir();
    const pin = `<b>&{{VERSION}}"'{{QR}}`;
    writeFileSync(path.join(dataDir, 'pin.txt'), pin);
    const q = await startQuillmere({ dataDir });
    try {
      const r = await q.get('/connect');
      assert.equal(r.status, 200);
      const page = readPage(r.text);
      assert.equal(page.shownPin, '&lt;b&gt;&amp;{{VERSION}}&#34;&#39;{{QR}}');
      assert.equal(r.text.split('1.0.0').length, 2, 'the version once, from the closing line');
      assert.ok(!r.text.includes('<b>&'), 'the raw PIN is not in the page');
      assert.equal(decodeQr(page.png).toString('utf8'), `http://${routeSource()}:${q.port}/#pin=${pin}`);
    } finally {
      await q.stop();
    }
  });

  test('a PIN too long for any QR code gives the page without the image', async () => {
    const dataDir = tempDir();
    const pin = 'x'.repeat(3000);
    writeFileSync(path.join(dataDir, 'pin.txt'), pin);
    const q = await startQuillmere({ dataDir });
    try {
      const r = await q.get('/connect');
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
      const page = readPage(r.text);
      assert.equal(page.png, undefined);
      assert.ok(!r.text.includes('<img') && !r.text.includes('{{QR}}'));
      assert.equal(page.address, `http://${routeSource()}:${q.port}`);
      assert.equal(page.shownPin, pin);
      assert.match(r.text, /<h2>If the phone cannot connect<\/h2>/);
      // The server still serves after that.
      assert.equal((await q.get('/ping')).text, 'quillmere');
    } finally {
      await q.stop();
    }
  });
});

describe('a peer that is not this PC', () => {
  const ns = `qm-peer-${process.pid}`;
  const hostSide = `qmp${process.pid}`;
  const nsSide = `qmq${process.pid}`;
  const n = process.pid % 16384;
  const hostAddr = `10.213.${n >> 6}.${(n & 63) * 4 + 1}`;
  const nsAddr = `10.213.${n >> 6}.${(n & 63) * 4 + 2}`;
  let q;

  before(async () => {
    q = await startQuillmere();
    addNamespace(ns);
    ip('link', 'add', hostSide, 'type', 'veth', 'peer', 'name', nsSide, 'netns', ns);
    ip('addr', 'add', `${hostAddr}/30`, 'dev', hostSide);
    ip('link', 'set', hostSide, 'up');
    ip('-n', ns, 'addr', 'add', `${nsAddr}/30`, 'dev', nsSide);
    ip('-n', ns, 'link', 'set', nsSide, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
  });
  after(async () => {
    removeNamespace(ns);
    spawnSync('ip', ['link', 'del', hostSide]);
    await q?.stop();
  });

  test('gets the plain-text refusal even when it names this PC as 127.0.0.1 or localhost', async () => {
    const pin = q.pin();
    for (const host of [`127.0.0.1:${q.port}`, `localhost:${q.port}`, `${hostAddr}:${q.port}`]) {
      assertNoPin(requestFrom(ns, q.port, { path: '/connect', host, address: hostAddr }), pin, `${host} from ${nsAddr}`);
    }
  });
});

describe('the LAN address is looked up for each page', () => {
  const ns = `qm-lan-${process.pid}`;
  const hostSide = `qml${process.pid}`;
  const nsSide = `qmm${process.pid}`;
  let child;

  before(() => {
    addNamespace(ns);
    ip('-n', ns, 'link', 'set', 'lo', 'up');
  });
  after(() => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    removeNamespace(ns);
    spawnSync('ip', ['link', 'del', hostSide]);
  });

  test('without a route the page falls back to 127.0.0.1; once the PC has an address, a reload shows it', async () => {
    const started = await startInNamespace(ns);
    child = started.child;
    const { port, dataDir, exited } = started;
    const pin = readFileSync(path.join(dataDir, 'pin.txt'), 'utf8');

    const pageFor = () => {
      const r = requestFrom(ns, port, { path: '/connect', host: `127.0.0.1:${port}` });
      assert.equal(r.status, 200);
      const page = readPage(r.text);
      return { address: page.address, code: decodeQr(page.png).toString('utf8') };
    };
    assert.deepEqual(pageFor(), { address: `http://127.0.0.1:${port}`, code: `http://127.0.0.1:${port}/#pin=${pin}` });

    ip('link', 'add', hostSide, 'type', 'veth', 'peer', 'name', nsSide, 'netns', ns);
    ip('link', 'set', hostSide, 'up');
    ip('-n', ns, 'addr', 'add', '10.213.250.2/24', 'dev', nsSide);
    ip('-n', ns, 'link', 'set', nsSide, 'up');
    ip('-n', ns, 'route', 'add', 'default', 'dev', nsSide);
    assert.deepEqual(pageFor(), { address: `http://10.213.250.2:${port}`, code: `http://10.213.250.2:${port}/#pin=${pin}` });

    child.kill('SIGKILL');
    await exited;
  });
});
