// The bytes of a phone's first load: the page, its icon and the item list come gzip-
// compressed, as small as the build's zopfli and the server's zlib make them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { launch, startWith, touchPhone } from '../lib/browser.mjs';
import { root, builtPage } from '../lib/quillmere.mjs';

// The build compresses the page and the icon with zopfli, whose size is the prediction;
// the server compresses this list (from the data folder) with zlib at level 6. The
// faults worth catching are far larger than the 2 % allowed: the page at gzip -6 is 5 %
// larger than zopfli's, at level 1 it is 12 % larger than that, a plain answer three times.
const TOLERANCE = 0.02;
// zopfli reads files only, not pipes.
function zopfliSize(bytes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'qm-zopfli-'));
  try {
    writeFileSync(path.join(dir, 'in'), bytes);
    return execFileSync('zopfli', ['-c', path.join(dir, 'in')]).length;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('gzip answers on a first load', () => {
  let q, browser;
  before(async () => {
    q = await startWith();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('the page, its icon and the list come compressed, of the size the build and zlib predict', async () => {
    const context = await browser.newContext(touchPhone);
    const page = await context.newPage();
    // The first load of each, once all of its bytes are in.
    const paths = ['/', '/icon.png', '/api/items'];
    const finished = Promise.all(paths.map((p) => page.waitForEvent('requestfinished', (r) => new URL(r.url()).pathname === p)));
    await page.goto(`${q.base}/#pin=${q.pin()}`);
    await page.locator('#count').waitFor();
    const loaded = new Map((await finished).map((r, i) => [paths[i], r]));

    // The plain bytes: the files the program embeds, and the list as the server sends it.
    const plainList = (await q.get('/api/items', { headers: { 'X-Pin': q.pin() } })).body;
    const files = {
      '/': builtPage(),
      '/icon.png': readFileSync(path.join(root, 'assets/icon.png')),
      '/api/items': plainList,
    };
    let sent = 0, predicted = 0;
    for (const [p, plain] of Object.entries(files)) {
      const request = loaded.get(p);
      assert.ok(request, `${p} not loaded; loaded ${[...loaded.keys()]}`);
      const response = await request.response();
      assert.equal(response.headers()['content-encoding'], 'gzip', p);
      assert.match(response.headers().vary ?? '', /accept-encoding/i, p);
      // What arrived decodes to the plain bytes: not a stale or another file's copy.
      assert.ok((await response.body()).equals(plain), `${p} decodes to other bytes`);
      const { responseBodySize } = await request.sizes();
      const expected = p === '/api/items' ? zlib.gzipSync(plain, { level: 6 }).length : zopfliSize(plain);
      assert.ok(Math.abs(responseBodySize - expected) <= expected * TOLERANCE,
        `${p}: ${responseBodySize} bytes on the wire, ${expected} predicted (plain ${plain.length})`);
      sent += responseBodySize;
      predicted += expected;
    }
    assert.ok(Math.abs(sent - predicted) <= predicted * TOLERANCE, `first load ${sent} bytes, predicted ${predicted}`);
    await context.close();
  });
});
