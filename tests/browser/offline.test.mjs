// A PC that stops answering: every request gives up after its time-out, changes are off
// while the PC is away and come back by themselves; the list is fetched once however
// long it takes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launch, startWith, openPaired, touchPhone, progressOnDisk, eventually, screenshot, recordApi, tapAt, centreOf, watchPolls,
  tapsHandled,
} from '../lib/browser.mjs';
import { sleep } from '../lib/quillmere.mjs';

const CANNOT_REACH = 'Cannot reach the PC. Is Quillmere running, and is this device on the same Wi-Fi?';
const OFFLINE = /^Changes are off until the PC answers\. Showing what it sent at (.+)\.$/;

describe('a PC that stops answering', () => {
  let q, browser;
  before(async () => {
    q = await startWith();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  const openPhone = () => openPaired(browser, q, { context: touchPhone });
  const controls = (page) => page.locator('#s-chasing, #s-obtained, input[type=checkbox]')
    .evaluateAll((els) => els.map((el) => [el.id, el.disabled]));

  test('stopped (SIGSTOP): the toast within the time-out, changes off, nothing sent; back by itself after SIGCONT', async () => {
    const page = await openPhone();
    const cdp = await page.context().newCDPSession(page);
    const api = recordApi(page);
    // When the PC last answered a poll, as this machine's clock saw it.
    let lastAnswer = 0;
    page.on('response', (r) => { if (r.url().endsWith('/api/progress') && r.ok()) lastAnswer = Date.now(); });
    await page.locator('#i-101').tap();
    await page.locator('h1').getByText('Crown of Élan').waitFor();
    await page.waitForResponse('**/api/progress');
    const polls = watchPolls(page);
    const toastReads = (t) => document.getElementById('toast').textContent === t;

    // The kernel still takes connections for a stopped process; nobody answers them.
    process.kill(q.child.pid, 'SIGSTOP');
    let stopped = true;
    try {
      const stoppedAt = Date.now();
      // The first poll that gives up brings the toast.
      await polls.drawnBy((r) => r === null, toastReads, CANNOT_REACH, { what: 'the cannot-reach toast' });
      const took = Date.now() - stoppedAt;
      assert.equal(await page.locator('#toast').textContent(), CANNOT_REACH);
      const timeout = await page.evaluate(() => REQUEST_TIMEOUT_MS);
      assert.ok(timeout >= 4000 && timeout <= 8000, `REQUEST_TIMEOUT_MS ${timeout}`);
      assert.ok(took >= timeout - 500, `the toast came ${took} ms after the stop, before the time-out`);

      const notice = page.locator('main #offline');
      const text = await notice.textContent();
      const at = OFFLINE.exec(text)?.[1];
      assert.ok(at, text);
      const expected = await page.evaluate((t) => [t - 1000, t, t + 1000]
        .map((ms) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' })), lastAnswer);
      assert.ok(expected.includes(at), `"${at}" is not the time of the last answer (${expected})`);
      const off = await controls(page);
      assert.equal(off.length, 2 + 7); // two state buttons, the item's seven steps
      assert.deepEqual(off.filter(([, disabled]) => !disabled), []);
      await screenshot(page, 'changes-off-390x844');

      // Taps on a state button and on a step's label send nothing, now or later.
      const sent = api.length;
      await tapAt(cdp, await centreOf(page.locator('#s-obtained')));
      await tapAt(cdp, await centreOf(page.getByText('Summon the Ash King')));
      await tapsHandled(page, page.locator('h1'));
      assert.deepEqual(api.slice(sent).filter((r) => r.startsWith('POST')), []);
      assert.equal(await page.locator('#s-obtained').getAttribute('aria-pressed'), 'false');
      assert.equal(await page.locator('[id="c-ash-king/summon"]').isChecked(), false);
      // The toast stays while polls keep failing: the page handles a failure in the
      // task that gives up on it, so the next one seen here has been handled.
      await polls.ended(1, (r) => r === null);
      assert.equal(await page.locator('#toast').textContent(), CANNOT_REACH);

      // Back by itself: the first poll answered draws the page as it was.
      process.kill(q.child.pid, 'SIGCONT');
      stopped = false;
      await polls.drawnBy((r) => r?.ok(), () => document.getElementById('toast').hidden && !document.getElementById('offline'), null,
        { what: 'the page back' });
      await eventually(async () => assert.deepEqual((await controls(page)).filter(([, disabled]) => disabled), []));
      // Nothing tapped while away was kept to send now.
      assert.deepEqual(api.filter((r) => r.startsWith('POST')), []);
      assert.deepEqual(progressOnDisk(q), {});

      await page.locator('#s-obtained').tap();
      await eventually(() => assert.deepEqual(progressOnDisk(q), { 101: { state: 'obtained' } }));
      await page.getByText('Summon the Ash King').tap();
      await eventually(() => assert.deepEqual(progressOnDisk(q),
        { 101: { state: 'obtained', steps: { 'ash-king/summon': true } } }));
    } finally {
      if (stopped) process.kill(q.child.pid, 'SIGCONT');
    }
    await page.context().close();
  });

  test('a slow list is asked for once and still arrives after the polls\' time-out', async () => {
    const context = await browser.newContext(touchPhone);
    const page = await context.newPage();
    const api = recordApi(page);
    // The list takes 9 s to come, longer than a poll may take and than three polls.
    await page.route('**/api/items', async (route) => {
      await sleep(9000);
      await route.continue();
    });
    await page.goto(`${q.base}/#pin=${q.pin()}`);
    await page.locator('#count').waitFor();
    assert.equal(api.filter((r) => r === 'GET /api/items').length, 1, api.join(', '));
    assert.ok(api.filter((r) => r === 'GET /api/progress').length >= 3, api.join(', '));
    assert.equal(await page.locator('#toast').isHidden(), true);
    const limit = await page.evaluate(() => LIST_TIMEOUT_MS);
    assert.ok(limit >= 20000, `LIST_TIMEOUT_MS ${limit}`);
    await context.close();
  });
});
