// Which address the suite reaches the program on. A phone opens the page on the PC's
// private LAN address, which is not a secure context; 127.0.0.1 is. With
// QUILLMERE_BROWSER_VIA=lan every other file of this suite runs as a phone does.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readlinkSync } from 'node:fs';
import { launch, startWith, phone, via } from '../lib/browser.mjs';
import { linuxBinary } from '../lib/quillmere.mjs';

// What the page says about where it came from, and the origins of everything it asked
// for on its way to the drawn list and one poll.
async function pageSees(browser, q) {
  const context = await browser.newContext(phone);
  const page = await context.newPage();
  const origins = new Set();
  page.on('request', (r) => origins.add(new URL(r.url()).origin));
  await page.goto(`${q.base}/#pin=${q.pin()}`);
  await page.locator('#count').waitFor();
  await page.waitForRequest('**/api/progress');
  const seen = await page.evaluate(() => ({ secure: window.isSecureContext, hostname: location.hostname }));
  await context.close();
  return { ...seen, origins: [...origins] };
}

// The program's network namespace against this process's.
const ownNamespace = (pid) => readlinkSync(`/proc/${pid}/ns/net`) === readlinkSync('/proc/self/ns/net');

describe(`the page's address (suite run through ${via})`, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  // Through the LAN, a test may still ask for this PC.
  const modes = via === 'lan' ? ['lan', 'loopback'] : ['loopback'];
  for (const how of modes) {
    test(how === 'lan'
      ? 'through the LAN: the namespace\'s private address, not a secure context, the program in a namespace of its own'
      : 'through loopback: 127.0.0.1, a secure context, the program beside the tests', async () => {
      const q = await startWith({ via: how });
      try {
        // q.child is the program itself, so a test's SIGSTOP stops the server.
        assert.equal(readlinkSync(`/proc/${q.child.pid}/exe`), linuxBinary);
        const seen = await pageSees(browser, q);
        if (how === 'lan') {
          assert.match(q.host, /^10\.214\.\d+\.\d+$/);
          assert.deepEqual(seen, { secure: false, hostname: q.host, origins: [`http://${q.host}:${q.port}`] });
          assert.equal(ownNamespace(q.child.pid), false);
        } else {
          assert.deepEqual(seen, { secure: true, hostname: '127.0.0.1', origins: [`http://127.0.0.1:${q.port}`] });
          assert.equal(ownNamespace(q.child.pid), true);
        }
      } finally {
        await q.stop();
      }
    });
  }
});
