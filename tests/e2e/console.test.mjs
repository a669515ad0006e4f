// On Linux there is no tray: the program says on standard output where to go, and says
// in one line when it could not start a browser, without the opener's own noise.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, tempDir, sleep } from '../lib/quillmere.mjs';

const startLine = (port) =>
  `Quillmere is running: open http://127.0.0.1:${port}/ on this PC; to pair a phone, open http://127.0.0.1:${port}/connect on this PC and scan its code.`;
const noBrowser = (port) => `Quillmere could not start a browser: open http://127.0.0.1:${port}/ on this PC.`;

// A folder for PATH holding only a stand-in opener that fails noisily, as xdg-open does
// on a machine without a browser.
function failingOpener() {
  const dir = tempDir('quillmere-bin-');
  const opener = path.join(dir, 'xdg-open');
  writeFileSync(opener, '#!/bin/sh\necho "xdg-open: no method available for opening $1" >&2\nexit 3\n');
  chmodSync(opener, 0o755);
  return dir;
}

// Standard output's lines once it has `n` of them (or the deadline of a failing run is past).
async function linesOf(q, n) {
  for (const end = Date.now() + 20000; q.stdout().split('\n').filter(Boolean).length < n && Date.now() < end;) await sleep(50);
  return q.stdout().split('\n').filter(Boolean);
}

test('the start line names the page and the pairing page, never the PIN', async () => {
  const q = await startQuillmere();
  try {
    assert.deepEqual(await linesOf(q, 1), [startLine(q.port)]);
    assert.ok(!q.stdout().includes(q.pin()));
  } finally {
    await q.stop();
  }
});

test('a browser that cannot be started is one line, and the opener says nothing', async () => {
  const emptyPath = tempDir('quillmere-nobin-');
  mkdirSync(emptyPath, { recursive: true });
  for (const [name, dir, logged] of [
    ['a failing opener', failingOpener(), 'could not open the browser: xdg-open found no browser (exit status 3)'],
    ['no opener at all', emptyPath, 'could not open the browser: start xdg-open: No such file or directory'],
  ]) {
    const q = await startQuillmere({ env: { QUILLMERE_NO_BROWSER: '', PATH: dir } });
    try {
      assert.deepEqual(await linesOf(q, 2), [startLine(q.port), noBrowser(q.port)], name);
      assert.equal(q.stderr(), '', `${name}: nothing on standard error`);
      assert.ok(q.log().includes(logged), `${name}: ${q.log()}`);
      assert.ok(!q.stdout().includes(q.pin()) && !q.log().includes(q.pin()), `${name}: the PIN stays out`);
    } finally {
      await q.stop();
    }
  }
});
