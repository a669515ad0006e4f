// Pairing: the PIN screen, wrong PINs, the lock-out and the PIN carried in the address.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, phone, recordApi, openPaired, pageWait, tapsHandled } from '../lib/browser.mjs';

const CANNOT_REACH = 'Cannot reach the PC. Is Quillmere running, and is this device on the same Wi-Fi?';

describe('pairing a phone', () => {
  let q, browser;
  before(async () => {
    q = await startWith({ pin: '012345' });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  const home = () => `${q.base}/`;
  const notice = (page) => page.locator('main .notice');
  const submit = async (page, text) => {
    await page.getByLabel('PIN').fill(text);
    await page.getByRole('button', { name: 'Connect' }).click();
  };

  test('the PIN is the digits after the first "pin=" that has any, as text', async () => {
    const page = await (await browser.newContext(phone)).newPage();
    await page.goto(home());
    const cases = [
      ['#pin=012345', '012345'],
      ['#x=1&pin=0042', '0042'],
      ['#pin=&pin=77', '77'],
      ['#pin=12ab', '12'],
      ['#pin=', null],
      ['#PIN=123', null],
      ['', null],
    ];
    for (const [hash, want] of cases) {
      assert.equal(await page.evaluate((h) => pinFromHash(h), hash), want, hash);
    }
    await page.context().close();
  });

  test('a fragment PIN keeps its zero, wins over a stored one and is stored once the list arrived', async () => {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    // A stored PIN that the PC does not accept brings the PIN screen with its notice.
    await page.goto(home());
    await page.evaluate(() => localStorage.setItem('pin', '999999'));
    await page.reload();
    await page.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
    assert.equal(await notice(page).textContent(), 'Wrong PIN');

    // The first list fetch fails: the screen stays as it was, the toast says why, and
    // the PIN is not stored yet.
    let refused = 0;
    await page.route('**/api/items', (route) => { refused++; return route.abort(); });
    const pins = [];
    page.on('request', (r) => { if (r.url().includes('/api/')) pins.push(r.headers()['x-pin']); });
    await page.goto('about:blank'); // else only the fragment changes, and nothing loads
    await page.goto(`${home()}#pin=012345`);
    await page.locator('#toast').getByText(CANNOT_REACH).waitFor();
    assert.equal(await page.locator('main').textContent(), 'Loading…');
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), '999999');
    assert.ok(refused >= 1);

    // The next poll fetches the list; only now is the PIN kept.
    await page.unroute('**/api/items');
    await page.locator('#count').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), '012345');
    assert.ok(pins.length > 0 && pins.every((p) => p === '012345'), `sent ${pins}`);
    assert.equal(await page.locator('#toast').isHidden(), true);
    await context.close();
  });

  test('a paired page keeps working after a reload without the fragment', async () => {
    const page = await openPaired(browser, q);
    await page.goto(home());
    await page.locator('#count').waitFor();
    assert.equal(await page.locator('h1').textContent(), 'All items');
    await page.context().close();
  });

  // Last: it locks this PC's address out for five minutes.
  test('first visit, wrong PINs and the lock-out', async () => {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    const api = recordApi(page);
    await page.goto(home());
    // Without a PIN nothing is asked of the PC, so nothing counts as a wrong PIN, and
    // there is no notice.
    await page.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
    assert.equal(await notice(page).count(), 0);
    assert.equal(await page.locator('main').textContent(), 'Connect to your PC' +
      'On your PC, right-click the Quillmere icon by the clock and choose "Show phone QR code". Scan it, or type the PIN shown there.' +
      'Connect');
    assert.equal(await page.locator('#bar').isHidden(), true);
    assert.deepEqual(api, []);

    // Nothing is polled while the PIN screen is up, though a poll was due.
    await pageWait(page, 3500);
    assert.deepEqual(api, []);

    for (let i = 1; i <= 5; i++) {
      await Promise.all([page.waitForResponse('**/api/progress'), submit(page, ' 99999' + i + ' ')]);
      // A redrawn PIN screen has an empty field again.
      await page.waitForFunction(() => document.querySelector('#app input')?.value === '');
      assert.equal(await notice(page).textContent(), 'Wrong PIN', `attempt ${i}`);
    }
    // The fifth wrong PIN set the lock: even the right one is refused now.
    await submit(page, '012345');
    await page.locator('main .notice').getByText('Too many wrong PINs. Wait 5 minutes and try again.').waitFor();
    assert.equal(api.length, 6);
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), null);
    // An empty field asks nothing of the PC either.
    await submit(page, '  ');
    await tapsHandled(page, page.getByRole('heading', { name: 'Connect to your PC' }));
    assert.equal(api.length, 6);
    assert.equal(await page.getByLabel('PIN').getAttribute('maxlength'), '6');
    assert.equal(await page.getByLabel('PIN').getAttribute('inputmode'), 'numeric');
    await context.close();
  });
});
