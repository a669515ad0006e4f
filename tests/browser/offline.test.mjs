// A PC that stops answering: every request gives up after its time-out, changes are off
// while the PC is away, said in one message, and come back by themselves; a tap that the
// PC made only when it woke is named; the list is fetched once however long it takes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launch, startWith, openPaired, touchPhone, progressOnDisk, undated, eventually, screenshot, recordApi, recordPosts, tapAt, centreOf,
  watchPolls, tapsHandled, pastTapGuard, bringsRev,
} from '../lib/browser.mjs';
import { sleep } from '../lib/quillmere.mjs';

const CANNOT_REACH = 'Cannot reach the PC. Is Quillmere running, and is this device on the same Wi-Fi?';
// One message while the PC is away: why, and that the screen is as old as its last answer.
const OFFLINE = /^Cannot reach the PC\. Is Quillmere running, and is this device on the same Wi-Fi\? Changes are off until it answers; showing what it sent at (.+)\.$/;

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
    const toastReads = (t) => !!document.querySelector('#toast #offline')?.textContent.startsWith(t);

    // The kernel still takes connections for a stopped process; nobody answers them.
    process.kill(q.child.pid, 'SIGSTOP');
    let stopped = true;
    try {
      const stoppedAt = Date.now();
      // The first poll that gives up brings the toast.
      await polls.drawnBy((r) => r === null, toastReads, CANNOT_REACH, { what: 'the cannot-reach toast' });
      const took = Date.now() - stoppedAt;
      const timeout = await page.evaluate(() => REQUEST_TIMEOUT_MS);
      assert.ok(timeout >= 4000 && timeout <= 8000, `REQUEST_TIMEOUT_MS ${timeout}`);
      assert.ok(took >= timeout - 500, `the toast came ${took} ms after the stop, before the time-out`);

      const text = await page.locator('#toast').textContent();
      const at = OFFLINE.exec(text)?.[1];
      assert.ok(at, text);
      // Said once: the view under it repeats none of it.
      assert.equal(await page.locator('main').getByText(/reach the PC|Changes are off/).count(), 0);
      const expected = await page.evaluate((t) => [t - 1000, t, t + 1000]
        .map((ms) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' })), lastAnswer);
      assert.ok(expected.includes(at), `"${at}" is not the time of the last answer (${expected})`);
      const off = await controls(page);
      assert.equal(off.length, 2 + 7); // two state buttons, the item's seven steps
      assert.deepEqual(off.filter(([, disabled]) => !disabled), []);
      // The controls it turns off point to it.
      assert.deepEqual(await page.locator('#s-obtained').evaluate((b) => document.getElementById(b.getAttribute('aria-describedby'))?.closest('#toast')?.id), 'toast');
      await screenshot(page, 'changes-off-390x844');
      // Small enough to leave the screen to what it shows, at large text on a small phone too.
      const share = async () => page.evaluate(() => document.getElementById('toast').getBoundingClientRect().height / innerHeight);
      assert.ok(await share() < 0.25, `the message takes ${await share()} of the screen`);
      await page.setViewportSize({ width: 320, height: 568 });
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
      await page.waitForFunction(() => getComputedStyle(document.body).fontSize === '32px');
      assert.ok(await share() < 0.25, `at 320 px and 200 % text the message takes ${await share()} of the screen`);
      await screenshot(page, 'changes-off-320x568-large-text');
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 16, fixed: 13 } });
      await page.setViewportSize(touchPhone.viewport);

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
      assert.match(await page.locator('#toast').textContent(), OFFLINE);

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
      await eventually(() => assert.deepEqual(undated(progressOnDisk(q)), { 101: { state: 'obtained' } }));
      await page.getByText('Summon the Ash King').tap();
      await eventually(() => assert.deepEqual(undated(progressOnDisk(q)),
        { 101: { state: 'obtained', steps: { 'ash-king/summon': true } } }));
    } finally {
      if (stopped) process.kill(q.child.pid, 'SIGCONT');
    }
    await page.context().close();
  });

  // The PC stopped while a tap was on its way: the page gives up on it, but the request
  // waits in the PC's socket and is made when the PC wakes. The page names it then.
  test('a tap that timed out and that the PC made when it woke is named, with its Undo', async () => {
    const page = await openPhone();
    const posts = recordPosts(page);
    const cases = [
      // item, its name, what is tapped, the change, what the toast says
      [102, 'Band of 1,000 Tides', () => page.locator('#s-chasing'), { id: 102, state: 'chasing' },
        'Your tap on Band of 1,000 Tides reached the PC after all'],
      [104, 'Sword of Mirth', () => page.getByText('Gather 3 Iron Cores'), { id: 104, step: 'old-forge/gather', done: true },
        'Your tap on Sword of Mirth (Gather 3 Iron Cores) reached the PC after all'],
    ];
    for (const [id, name, control, change, text] of cases) {
      await page.locator('#t-all').tap();
      await page.locator(`#i-${id}`).tap();
      await page.locator('h1').getByText(name).waitFor();
      await pastTapGuard(page);
      const before = progressOnDisk(q);
      const gaveUp = page.waitForEvent('requestfailed', (r) => r.method() === 'POST');
      process.kill(q.child.pid, 'SIGSTOP');
      try {
        await control().tap();
        await gaveUp;
        await page.locator('#toast #offline').waitFor();
      } finally {
        process.kill(q.child.pid, 'SIGCONT');
      }
      const toast = page.locator('#toast.ok');
      await toast.getByText(text).waitFor();
      assert.equal(await toast.locator('.msg').textContent(), text + ' · Undo', name);
      assert.deepEqual(posts.at(-1), change);
      const made = progressOnDisk(q);
      assert.notDeepEqual(made, before, name);
      if (id === 102) await screenshot(page, 'after-all-toast-390x844');
      await toast.getByRole('button', { name: 'Undo' }).tap();
      await eventually(() => assert.deepEqual(progressOnDisk(q), before));
      await page.locator('#toast').waitFor({ state: 'hidden' });
    }
    await page.context().close();
  });

  test('a change that never reached the PC is forgotten after a few answered polls', async () => {
    const page = await openPhone();
    await page.locator('#i-103').tap();
    await page.locator('h1').getByText('Star-Eater').waitFor();
    await pastTapGuard(page);
    const polls = watchPolls(page);
    // The change is lost on the way: the PC never sees it.
    await page.route('**/api/progress', (route) => (route.request().method() === 'POST' ? route.abort() : route.continue()));
    const gaveUp = page.waitForEvent('requestfailed', (r) => r.method() === 'POST');
    await page.locator('#s-obtained').tap();
    await gaveUp;
    const late = await page.evaluate(() => LATE_POLLS);
    await polls.ended(late, (r) => r?.ok());
    // Another phone makes the same change after that: nothing here claims it.
    const r = await fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify({ id: 103, state: 'obtained' }) });
    await polls.drawnBy(bringsRev((await r.json()).rev), () => document.getElementById('s-obtained').getAttribute('aria-pressed') === 'true');
    assert.equal(await page.locator('#toast').isHidden(), true);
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
