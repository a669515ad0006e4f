// Pairing: the PIN screen, wrong PINs, the lock-out and the PIN carried in the address.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, phone, recordApi, openPaired, pageWait, tapsHandled, screenshot } from '../lib/browser.mjs';

const CANNOT_REACH = 'Cannot reach the PC. Is Quillmere running, and is this device on the same Wi-Fi?';
const NEW_PIN = 'This PC has a new PIN. Scan its new code or type the new PIN.';
const LOCKED = 'Too many wrong PINs. Wait 5 minutes and try again.';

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
  // The refusal's own words, and the line on the tries left below them.
  const notice = (page) => page.locator('#pin-notice strong');
  const tries = (page) => page.locator('#pin-notice .pin-tries');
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
    // A stored PIN is one that worked: refused, the PC was given a new one.
    await page.goto(home());
    await page.evaluate(() => localStorage.setItem('pin', '999999'));
    await page.reload();
    await page.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
    assert.equal(await notice(page).textContent(), NEW_PIN);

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
  test('first visit, wrong PINs with the tries left, the lock-out and its time left', async () => {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    const api = recordApi(page);
    await page.goto(home());
    // Without a PIN nothing is asked of the PC, so nothing counts as a wrong PIN, and
    // there is no notice.
    await page.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
    assert.equal(await page.locator('#pin-notice').count(), 0);
    assert.equal(await page.locator('main').textContent(), 'Connect to your PC' +
      'On your PC, right-click the Quillmere icon by the clock and choose "Show phone QR code". Scan it, or type the PIN shown there.' +
      'PINConnect');
    assert.equal(await page.locator('#bar').isHidden(), true);
    assert.deepEqual(api, []);
    // The label is seen, and names the field.
    const label = page.locator('label[for=pin-field]');
    assert.equal(await label.textContent(), 'PIN');
    assert.ok(await label.isVisible());
    assert.equal(await page.getByLabel('PIN', { exact: true }).getAttribute('id'), 'pin-field');

    // Nothing is polled while the PIN screen is up, though a poll was due.
    await pageWait(page, 3500);
    assert.deepEqual(api, []);

    // Sent with the keyboard's Enter or with the button: the field keeps the focus (and
    // so the keyboard) through every refusal.
    const field = page.getByLabel('PIN', { exact: true });
    await field.focus();
    // Each answer is held until the test has looked at the page while it was on its way.
    let arrived, release;
    await page.route('**/api/progress', async (route) => {
      const go = new Promise((r) => { release = r; });
      arrived();
      await go;
      await route.continue();
    });
    const said = [
      [4, null],
      [3, '3 tries left before a 5-minute wait'],
      [2, '2 tries left before a 5-minute wait'],
      [1, '1 try left before a 5-minute wait'],
      [0, null],
    ];
    for (const [i, [left, line]] of said.entries()) {
      await field.pressSequentially(' 99999' + i + ' ');
      const sent = new Promise((r) => { arrived = r; });
      const answered = page.waitForResponse('**/api/progress');
      await (i % 2 ? page.locator('#pin-go').click() : field.press('Enter'));
      await sent;
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'pin-field', `attempt ${i + 1}: focus while sending`);
      release();
      const answer = await answered;
      assert.equal(answer.status(), 401);
      assert.equal(answer.headers()['x-pin-tries-left'], String(left), `attempt ${i + 1}`);
      // A redrawn PIN screen has an empty field again.
      await page.waitForFunction((n) => document.querySelector('#app input')?.value === '' &&
        document.querySelector('#pin-notice')?.textContent.length > 0 && (n === null) === !document.querySelector('.pin-tries'), line);
      assert.equal(await notice(page).textContent(), 'Wrong PIN', `attempt ${i + 1}`);
      assert.equal(await tries(page).count() ? await tries(page).textContent() : null, line, `attempt ${i + 1}`);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'pin-field', `attempt ${i + 1}: focus`);
      if (i === 1) await screenshot(page, 'pin-tries-left');
    }
    // The fifth wrong PIN began the lock: the page counts it down, and sends nothing meanwhile.
    assert.equal(await page.locator('#pin-wait').textContent(), 'Try again in 5 min.');
    assert.equal(await page.locator('#pin-go').isDisabled(), true);
    await page.unroute('**/api/progress');
    await field.fill('012345');
    await field.press('Enter');
    await tapsHandled(page, page.getByRole('heading', { name: 'Connect to your PC' }));
    assert.equal(api.length, 5);
    assert.equal(await page.evaluate(() => localStorage.getItem('pin')), null);
    await context.close();

    // Opened again with the right PIN in the address while the lock runs: the time left
    // is the PC's, and the form works again once it has run out (the page's clock is
    // moved on; the PC's lock is not, so the next try is refused with the time left).
    const later = await browser.newContext(phone);
    await later.clock.install();
    const again = await later.newPage();
    const [locked] = await Promise.all([
      again.waitForResponse((r) => r.url().endsWith('/api/progress')),
      again.goto(`${home()}#pin=012345`),
    ]);
    assert.equal(locked.status(), 429);
    const retry = Number(locked.headers()['retry-after']);
    assert.ok(retry > 200 && retry <= 300, `Retry-After ${retry}`);
    await notice(again).getByText(LOCKED).waitFor();
    const shown = (s) => `Try again in ${Math.floor(s / 60)} min${s % 60 ? ` ${s % 60} s` : ''}.`;
    assert.equal(await again.locator('#pin-wait').textContent(), shown(retry));
    await again.clock.runFor(2000);
    assert.equal(await again.locator('#pin-wait').textContent(), shown(retry - 2), 'counting down');
    assert.equal(await again.locator('#pin-go').isDisabled(), true);
    await screenshot(again, 'pin-locked-out');
    await again.clock.runFor(retry * 1000);
    assert.equal(await again.locator('#pin-wait').textContent(), 'You can try again now.');
    assert.equal(await again.locator('#pin-go').isDisabled(), false);
    await again.getByLabel('PIN', { exact: true }).fill('012345');
    const [still] = await Promise.all([again.waitForResponse('**/api/progress'), again.locator('#pin-go').click()]);
    assert.equal(still.status(), 429);
    await again.waitForFunction(() => document.querySelector('#pin-go')?.disabled === true);
    assert.equal(await again.getByLabel('PIN', { exact: true }).getAttribute('maxlength'), '6');
    assert.equal(await again.getByLabel('PIN', { exact: true }).getAttribute('inputmode'), 'numeric');
    await later.close();
  });
});
