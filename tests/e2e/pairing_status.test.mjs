// The pairing page's live part against the real program: the refusals' headers, one log
// line per lock-out, the addresses locked out, the phones that sent the PIN from another
// device (never the PC's own browser), and the page's script that shows a phone connecting.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startQuillmere, request } from '../lib/quillmere.mjs';
import { joinedNamespace, requestFrom } from '../lib/netns.mjs';
import { launch, screenshot } from '../lib/browser.mjs';

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36';
const REFUSED = 'Open this page on the PC that is running Quillmere.';
const lockLine = (address) => new RegExp(`^.*  ${address.replaceAll('.', '\\.')} locked out for 5 minutes after 5 wrong PINs$`, 'gm');

describe('the pairing page: phones that connected and lock-outs', () => {
  let q, lan, browser;
  before(async () => {
    q = await startQuillmere();
    lan = joinedNamespace();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
    lan?.remove();
  });

  // Wrong PINs from a loopback address of its own, as from a device of its own.
  const wrongFrom = (localAddress) => request(q.port, { path: '/api/progress', headers: { 'X-Pin': 'wrong' }, localAddress });
  const status = async () => JSON.parse((await q.get('/connect/phones')).text);
  // A request from the other device on the LAN.
  const fromPhone = (options) => requestFrom(lan.ns, q.port, { address: lan.hostAddr, host: `${lan.hostAddr}:${q.port}`, ...options });

  test('refusals say the tries left and the wait; each lock-out is logged once and listed with its time left', async () => {
    for (let left = 4; left >= 0; left--) {
      const r = await wrongFrom('127.0.0.2');
      assert.deepEqual([r.status, r.text, r.headers['x-pin-tries-left']], [401, '{"error":"Wrong PIN"}', String(left)]);
      assert.equal(r.headers['retry-after'], undefined);
    }
    for (let i = 0; i < 3; i++) {
      const r = await request(q.port, { path: '/api/items', headers: { 'X-Pin': q.pin() }, localAddress: '127.0.0.2' });
      assert.equal(r.status, 429);
      assert.equal(r.text, '{"error":"Too many wrong PINs. Wait 5 minutes and try again."}');
      const wait = Number(r.headers['retry-after']);
      assert.ok(wait >= 290 && wait <= 300, `Retry-After ${r.headers['retry-after']}`);
      assert.equal(r.headers['x-pin-tries-left'], undefined);
    }
    for (let i = 0; i < 5; i++) await wrongFrom('127.0.0.3');
    assert.equal(q.log().match(lockLine('127.0.0.2'))?.length, 1, q.log());
    assert.equal(q.log().match(lockLine('127.0.0.3'))?.length, 1, q.log());

    const page = (await q.get('/connect')).text;
    assert.ok(page.includes('<h2>Locked out now</h2>'), page);
    assert.ok(page.includes('<li><code>127.0.0.2</code>: 5 minutes left</li>'));
    assert.ok(page.includes('<li><code>127.0.0.3</code>: 5 minutes left</li>'));
    const { lockouts } = await status();
    assert.deepEqual(lockouts.map((l) => l.address), ['127.0.0.3', '127.0.0.2'], 'the longest left first');
    for (const l of lockouts) assert.ok(l.secondsLeft > 250 && l.secondsLeft <= 300, JSON.stringify(l));
  });

  test('a phone that pairs from another device flips the open page to "Connected"; the PC itself is no phone', async () => {
    const context = await browser.newContext({ viewport: { width: 1024, height: 900 }, locale: 'en-US' });
    const pc = await context.newPage();
    await pc.goto(`http://127.0.0.1:${q.port}/connect`);
    assert.equal(await pc.locator('#phones').textContent(), 'No phone has connected yet.');
    assert.equal(await pc.locator('#connected').isVisible(), false);

    // The PC's own browser sends the PIN: not a phone.
    const own = await q.get('/api/progress', { headers: { 'X-Pin': q.pin(), 'User-Agent': ANDROID } });
    assert.equal(own.status, 200);
    assert.deepEqual((await status()).phones, []);

    const before = Date.now();
    assert.equal(fromPhone({ path: '/api/progress', headers: { 'X-Pin': q.pin(), 'User-Agent': ANDROID } }).status, 200);
    // The page's own script finds it at its next poll.
    await pc.locator('#connected').getByText(`Connected: Android, Chrome at ${lan.nsAddr}`).waitFor();
    assert.equal(await pc.locator('#phones li').textContent(), `Android, Chrome at ${lan.nsAddr}, last seen just now`);
    // A lock-out that begins while the page is open shows there too.
    for (let i = 0; i < 5; i++) await wrongFrom('127.0.0.4');
    await pc.locator('#lockouts li').getByText('127.0.0.4').waitFor();
    await pc.locator('#phones').scrollIntoViewIfNeeded();
    await screenshot(pc, 'connect-phones-and-lockouts');
    await pc.locator('#connected').scrollIntoViewIfNeeded();
    await screenshot(pc, 'connect-phone-connected');

    const { phones } = await status();
    assert.equal(phones.length, 1);
    const [p] = phones;
    assert.deepEqual(Object.keys(p), ['address', 'firstSeen', 'kind', 'lastSeen']);
    assert.equal(p.address, lan.nsAddr);
    assert.equal(p.kind, 'Android, Chrome');
    assert.ok(p.firstSeen >= before - 1000 && p.firstSeen <= p.lastSeen && p.lastSeen <= Date.now() + 1000, JSON.stringify(p));

    // The lists are for this PC only.
    for (const path of ['/connect/phones', '/connect']) {
      const r = fromPhone({ path, host: `127.0.0.1:${q.port}` });
      assert.deepEqual([r.status, r.text], [403, REFUSED], path);
    }
    await context.close();
  });

  test('guessing from many addresses is said on the open page, with the count of the last hour', async () => {
    const context = await browser.newContext({ viewport: { width: 1024, height: 900 }, locale: 'en-US' });
    const pc = await context.newPage();
    await pc.goto(`http://127.0.0.1:${q.port}/connect`);
    const said = pc.locator('#lockouts [role=alert]');
    assert.equal(await said.count(), 0, 'a few lock-outs are no attack');
    // Five wrong PINs from each of twenty addresses: more than the shared budget gives.
    for (let n = 10; n < 30; n++) for (let i = 0; i < 5; i++) await wrongFrom(`127.0.0.${n}`);
    const { guessing } = await status();
    assert.ok(guessing >= 100, `the wrong and the refused: ${guessing}`);
    await said.getByText(/^Wrong PINs are being tried from many addresses: \d+ in the last hour\.$/).waitFor();
    await said.scrollIntoViewIfNeeded();
    await screenshot(pc, 'connect-guessing-from-many-addresses');
    // The page as served says so too.
    assert.ok((await q.get('/connect')).text.includes('<p class="warn" role="alert">Wrong PINs are being tried from many addresses: '));
    await context.close();
  });
});
