// The bytes of a phone's first load: the page, its icon and the item list come gzip-
// compressed, as small as `gzip -6` makes them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launch, startWith, touchPhone } from '../lib/browser.mjs';
import { root, builtPage } from '../lib/quillmere.mjs';

// The build compresses with GNU gzip -6 and the server the list with zlib; zlib's level
// 6 is the prediction. The two deflaters differ by 0.4 to 1.1 % on these files (measured:
// the page 13,016 against 13,159 bytes, the built-in list 27,420 against 27,411, the
// fixture list 803 against 806); the faults worth catching are ten times that: level 1
// is 12 % larger, a plain answer three times.
const TOLERANCE = 0.02;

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

  test('the page, its icon and the list come compressed, of the size gzip -6 predicts', async () => {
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
      const expected = zlib.gzipSync(plain, { level: 6 }).length;
      assert.ok(Math.abs(responseBodySize - expected) <= expected * TOLERANCE,
        `${p}: ${responseBodySize} bytes on the wire, gzip -6 predicts ${expected} (plain ${plain.length})`);
      sent += responseBodySize;
      predicted += expected;
    }
    assert.ok(Math.abs(sent - predicted) <= predicted * TOLERANCE, `first load ${sent} bytes, predicted ${predicted}`);
    await context.close();
  });
});
