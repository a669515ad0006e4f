import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { windowsBinary, root, freePort, request, streamRequest, waitForPing, tempDir, builtPage } from '../lib/quillmere.mjs';
import { ensurePrefix, sharedDataDir, startExe, runExe, readLog, stopWine, waitFor, exitedWithin } from '../lib/wine.mjs';

describe('Quillmere.exe', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('is a static GUI-subsystem PE32+ with its icons and manifest, importing only system DLLs', () => {
    const out = execFileSync('python3', [path.join(root, 'tests/windows/check_resources.py'), windowsBinary], { encoding: 'utf8' });
    assert.match(out, /\nOK\n?$/);
  });

  test('a real resource reader finds icons 3 to 8 (PNG), icon group 2 with the six sizes, and manifest 1', () => {
    const listed = execFileSync('wrestool', ['-l', windowsBinary], { encoding: 'utf8' });
    const names = [...listed.matchAll(/--type=(\d+) --name=(\d+)/g)].map((m) => `${m[1]}/${m[2]}`);
    assert.deepEqual(names, ['3/3', '3/4', '3/5', '3/6', '3/7', '3/8', '14/2', '24/1']);
    for (let n = 3; n <= 8; n++) {
      const image = execFileSync('wrestool', ['-x', '--raw', '-t3', `-n${n}`, windowsBinary]);
      assert.deepEqual([...image.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `icon ${n} is a PNG`);
    }
    // icotool seeks in what it reads, so the group goes through a file, not a pipe.
    const group = path.join(tempDir('quillmere-ico-'), 'group.ico');
    writeFileSync(group, execFileSync('wrestool', ['-x', '-t14', '-n2', windowsBinary]));
    const icons = execFileSync('icotool', ['-l', group], { encoding: 'utf8' });
    const sizes = [...icons.matchAll(/--width=(\d+) --height=(\d+) --bit-depth=32/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.deepEqual(sizes, ['16x16', '24x24', '32x32', '48x48', '64x64', '256x256']);
  });

  test('serves /ping, the page and the list (gzip when asked, a downloaded list compressed by the exe) to the host, and a second copy opens the first one\'s page and ends with 0', async () => {
    const { dir, windowsPath } = sharedDataDir();
    // A downloaded list newer than the built-in one, so that the exe's own zlib compresses
    // it at start (the built-in list's compressed bytes come from the build).
    const downloaded = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
    downloaded.dataVersion = 2;
    const downloadedBytes = Buffer.from(JSON.stringify(downloaded, null, 1));
    writeFileSync(path.join(dir, 'items.json'), downloadedBytes);
    const port = await freePort();
    const env = { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' };
    const first = startExe([], env);
    try {
      await waitForPing(port, 60000);
      const page = await request(port, { path: '/' });
      assert.equal(page.status, 200);
      assert.deepEqual(page.body, builtPage('index.html', windowsBinary));
      assert.match(readFileSync(path.join(dir, 'pin.txt'), 'utf8'), /^[0-9]{6}$/);
      const pin = readFileSync(path.join(dir, 'pin.txt'), 'utf8').trim();
      for (const [p, bytes] of [['/', page.body], ['/api/items', downloadedBytes]]) {
        const zipped = await request(port, { path: p, headers: { 'X-Pin': pin, 'Accept-Encoding': 'gzip, deflate, br' } });
        assert.equal(zipped.headers['content-encoding'], 'gzip', p);
        assert.ok(gunzipSync(zipped.body).equals(bytes), `${p} does not decode to its plain bytes`);
      }

      const code = await runExe([], env);
      assert.equal(code, 0);
      // The first copy opens its page from a thread of its own, with no order to the rest.
      const opens = () => readLog(dir).split('\n').filter((l) => l.endsWith(`would open http://127.0.0.1:${port}/`)).length;
      await waitFor(() => opens() >= 2);
      assert.equal(opens(), 2, readLog(dir));
      assert.match(readLog(dir), /version 1\.0\.0 started/);
    } finally {
      first.child.kill('SIGKILL');
      stopWine();
    }
  });
});

describe('Quillmere.exe and a hostile request', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('a trailer field of 65,536 bytes is refused and the server serves on', async () => {
    const { windowsPath } = sharedDataDir();
    const port = await freePort();
    const run = startExe([], { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' });
    try {
      await waitForPing(port, 60000);
      const r = await streamRequest(port, [
        `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n`,
        `1\r\na\r\n0\r\nX-Trailer: ${'a'.repeat(65536)}\r\n\r\n`,
      ]);
      assert.match(r.answer, /^HTTP\/1\.1 4\d\d /);
      assert.equal((await request(port, { path: '/ping' })).text, 'quillmere');
      assert.equal(run.child.exitCode, null);
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
  });
});

describe('Quillmere.exe on a taken port', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('shows the port message in a message box titled "Quillmere" and ends with status 1', async () => {
    const port = await freePort();
    const holder = net.createServer(() => { /* accepts and never answers */ });
    await new Promise((r) => holder.listen(port, '0.0.0.0', r));
    const { dir, windowsPath } = sharedDataDir();
    const run = startExe([], { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' });
    try {
      // The box holds the process until it is closed; find it by its title once it is on
      // screen (a window found before it is mapped cannot take the focus).
      const windowId = await waitFor(() => {
        try {
          return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillmere$'], { encoding: 'utf8' }).trim().split('\n')[0];
        } catch {
          return ''; // not yet
        }
      }, { every: 500 });
      assert.ok(windowId, 'a window titled Quillmere appears');
      mkdirSync(path.join(root, 'test-output'), { recursive: true });
      execFileSync('import', ['-window', 'root', path.join(root, 'test-output/windows-port-message.png')]);
      assert.equal(run.child.exitCode, null, 'the process waits for the box to be closed');
      const message = `Quillmere could not start because another program is using port ${port}. Restart your PC and try again.`;
      assert.match(readLog(dir), new RegExp(`  ${message.replace(/\./g, '\\.')}: listen tcp :${port}: `));
      // No window manager runs here, so the box gets the focus directly before Enter presses OK.
      execFileSync('xdotool', ['windowfocus', windowId]);
      execFileSync('xdotool', ['key', 'Return']);
      const code = await exitedWithin(run.exited);
      assert.equal(code, 1);
    } finally {
      run.child.kill('SIGKILL');
      holder.close();
      stopWine();
    }
  });
});

describe('Quillmere.exe pairing page', () => {
  before(() => ensurePrefix());
  after(() => stopWine());

  test('/connect from this PC shows the LAN address and PIN; from another Host it is refused', async () => {
    const { dir, windowsPath } = sharedDataDir();
    const port = await freePort();
    const run = startExe([], { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' });
    try {
      await waitForPing(port, 60000);
      const pin = readFileSync(path.join(dir, 'pin.txt'), 'utf8');
      const page = await request(port, { path: '/connect' });
      assert.equal(page.status, 200);
      assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
      const shown = page.text.match(/<code>(http:\/\/[0-9.]+:\d+)<\/code>/);
      assert.ok(shown, 'the address is shown');
      assert.ok(shown[1].endsWith(`:${port}`));
      assert.ok(page.text.includes(`<code>${pin}</code>`));
      const png = page.text.match(/<img alt="QR code that opens the phone page" src="data:image\/png;base64,([A-Za-z0-9+/=]+)">/);
      assert.ok(png, 'the QR image is there');
      const file = path.join(dir, 'qr.png');
      writeFileSync(file, Buffer.from(png[1], 'base64'));
      const decoded = execFileSync('zbarimg', ['--raw', '-q', '--nodbus', '-Sbinary', file], { encoding: 'utf8' });
      assert.equal(decoded, `${shown[1]}/#pin=${pin}`);
      // Wine answers every network as Public but knows nothing of a firewall: nothing is claimed.
      assert.ok(!page.text.includes('class="diagnosis"'), 'a diagnosis under Wine');
      assert.ok(page.text.includes('Make a new PIN'));
      // The added parts, their text as the cross compiler wrote it.
      assert.ok(page.text.includes('<li>In <b>Chrome</b> tap the menu <b>⋮</b>, then <b>Add to Home screen</b>.</li>'));
      assert.ok(page.text.includes('<div id="phones"><p>No phone has connected yet.</p></div>'));
      // Each wrong PIN counts one down (under Wine the count may not start from this one).
      const wrongPin = () => request(port, { path: '/api/progress', headers: { 'X-Pin': 'wrong' } });
      const [first, second] = [await wrongPin(), await wrongPin()];
      const left = Number(first.headers['x-pin-tries-left']);
      assert.ok(left >= 1 && left <= 4, `X-Pin-Tries-Left ${first.headers['x-pin-tries-left']}`);
      assert.deepEqual([first.status, second.status, second.headers['x-pin-tries-left']], [401, 401, String(left - 1)]);
      const status = await request(port, { path: '/connect/phones' });
      assert.deepEqual([status.status, status.text], [200, '{"guessing":0,"lockouts":[],"phones":[]}']);
      const refused = await request(port, { path: '/connect', host: `LOCALHOST:${port}` });
      assert.equal(refused.status, 403);
      assert.ok(!refused.text.includes(pin));
    } finally {
      run.child.kill('SIGKILL');
      stopWine();
    }
  });
});
