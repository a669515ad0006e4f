// Keeping phones in step: two pages at once, answers merged by revision, typing while a
// poll redraws, the page in the background, and a PC that stops answering.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, openPaired, recordApi, watchPolls, bringsRev, pageWait, eventually } from '../lib/browser.mjs';

const CANNOT_REACH = 'Cannot reach the PC. Is Quillmere running, and is this device on the same Wi-Fi?';

describe('sync', () => {
  let q, browser;
  before(async () => {
    q = await startWith();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  const post = (body) => fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });
  // The revision of a change posted here, as its answer says.
  const postRev = async (body) => {
    const r = await post(body);
    assert.equal(r.status, 200);
    return (await r.json()).rev;
  };
  // The revision of the change a tap on `page` sends, as the PC's answer says.
  const tapRev = async (page, locator) => {
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/progress'),
      locator.click(),
    ]);
    return (await answer.json()).rev;
  };

  test('two phones see each other\'s changes within one poll', async () => {
    const a = await openPaired(browser, q);
    const b = await openPaired(browser, q);
    const [aPolls, bPolls] = [watchPolls(a), watchPolls(b)];
    await a.locator('#i-103').click();
    const chased = await tapRev(a, a.locator('#s-chasing'));
    await bPolls.drawnBy(bringsRev(chased), () => document.getElementById('t-chasing').textContent === 'Chasing (1)', null,
      { what: 'Chasing (1) on the other phone' });

    await b.locator('#i-103').click();
    await b.locator('summary').first().waitFor();
    const ticked = await tapRev(b, b.getByText('Gather 3 Iron Cores'));
    await aPolls.drawnBy(bringsRev(ticked), () => document.getElementById('c-old-forge/gather')?.checked, null,
      { what: 'the step ticked on the other phone' });
    assert.equal(await a.locator('details').first().locator('summary .sub').textContent(), '1 of 3 done');
    await a.context().close();
    await b.context().close();
    assert.equal((await post({ id: 103, state: '' })).status, 200);
    assert.equal((await post({ id: 103, step: 'old-forge/gather', done: false })).status, 200);
  });

  test('an older revision does not roll the screen back; one 1000 or more lower is taken', async () => {
    const page = await openPaired(browser, q);
    const polls = watchPolls(page);
    const rev = await postRev({ id: 101, state: 'obtained' });
    await polls.drawnBy(bringsRev(rev), () => document.getElementById('t-obtained').textContent === 'Obtained (1)');

    // From now on every poll answers with the state before the change, at a lower rev.
    let lower = 1;
    await page.route('**/api/progress', async (route) => {
      const response = await route.fetch();
      const view = await response.json();
      await route.fulfill({ response, json: { ...view, items: {}, rev: view.rev - lower } });
    });
    const lowered = async (r) => r !== null && (await r.json()).rev === rev - lower;
    await polls.ended(2, lowered); // two such answers: the first of them taken by now
    assert.equal(await page.locator('#t-obtained').textContent(), 'Obtained (1)');

    lower = 999;
    await polls.ended(2, lowered);
    assert.equal(await page.locator('#t-obtained').textContent(), 'Obtained (1)');

    // A new run of the PC starts its revisions from its start time: far lower is taken.
    lower = 1000;
    await polls.drawnBy(async (r) => r !== null && (await r.json()).rev <= rev - 1000,
      () => document.getElementById('t-obtained').textContent === 'Obtained (0)', null, { what: 'the far lower revision' });
    await page.unroute('**/api/progress');
    assert.equal((await post({ id: 101, state: '' })).status, 200);
    await page.context().close();
  });

  test('the merge rule, case by case', async () => {
    const page = await openPaired(browser, q);
    const held = { rev: 5000, items: { 1: { state: 'chasing' } }, dataVersion: 2, update: null };
    const cases = [
      // view, kept (true: the view replaces the held one), redraw
      [{ ...held, rev: 4500, items: {} }, false, false],
      [{ ...held, rev: 4001, items: {} }, false, false],
      [{ ...held, rev: 4000, items: {} }, true, true],
      [{ ...held, rev: 5000, items: {} }, true, false], // taken whole, but not drawn by itself
      [{ ...held, rev: 5000, update: { url: 'https://x/', version: '2.0.0' } }, true, true],
      [{ ...held, rev: 5001 }, true, true],
    ];
    for (const [view, kept, redraw] of cases) {
      const r = await page.evaluate(([h, v]) => { const t = takeView(h, v); return { kept: t.prog === v, redraw: t.redraw }; }, [held, view]);
      assert.deepEqual(r, { kept, redraw }, JSON.stringify(view));
    }
    const withUpdate = { ...held, update: { url: 'https://x/', version: '2.0.0' } };
    const other = await page.evaluate(([h, v]) => takeView(h, v).redraw, [withUpdate, { ...withUpdate, update: { url: 'https://x/', version: '2.0.1' } }]);
    assert.equal(other, true);
    await page.context().close();
  });

  test('typing in the search while a poll redraws keeps the text, the focus and the caret', async () => {
    const page = await openPaired(browser, q);
    const field = page.getByLabel('Search items');
    await field.click();
    await page.keyboard.type('of');
    await page.keyboard.press('ArrowLeft'); // caret between "o" and "f"
    assert.deepEqual(await page.locator('#rows .name').allTextContents(), ['Crown of Élan', 'Band of 1,000 Tides', 'Sword of Mirth']);
    const polls = watchPolls(page);
    const rev = await postRev({ id: 104, state: 'chasing' });
    await polls.drawnBy(bringsRev(rev), () => [...document.querySelectorAll('#rows .pill')].some((p) => p.textContent === 'Chasing'));
    assert.equal(await page.locator('#t-chasing').textContent(), 'Chasing (1)');
    assert.deepEqual(await field.evaluate((el) => [el === document.activeElement, el.value, el.selectionStart]), [true, 'of', 1]);
    await page.keyboard.type(' ');
    assert.equal(await field.inputValue(), 'o f');
    assert.equal((await post({ id: 104, state: '' })).status, 200);
    await page.context().close();
  });

  test('nothing is sent while the page is hidden; coming back polls at once', async () => {
    const page = await openPaired(browser, q);
    const api = recordApi(page);
    const setVisibility = (state) => page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { value: s, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    // Longer than a poll's interval on the page's own clock: a poll was due meanwhile.
    await pageWait(page, 3500);
    assert.deepEqual(api, []);
    // At once: the request leaves from the visibilitychange handler itself, not at a
    // later tick. The page's fetch is watched from inside for that one event.
    const asked = await page.evaluate(() => {
      const calls = [];
      const real = window.fetch;
      window.fetch = (...a) => { calls.push(String(a[0])); return real(...a); };
      try {
        Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      } finally {
        window.fetch = real;
      }
      return calls;
    });
    assert.deepEqual(asked, ['/api/progress']);
    await eventually(() => assert.ok(api.includes('GET /api/progress'), api.join(', ')));
    await page.context().close();
  });

  // Last: it stops the PC.
  test('with the PC stopped the cannot-reach text shows, changes are off, and the screen stays', async () => {
    const page = await openPaired(browser, q);
    await page.locator('#i-102').click();
    const polls = watchPolls(page);
    const rev = await postRev({ id: 102, state: 'chasing' });
    await polls.drawnBy(bringsRev(rev), () => document.querySelector('#s-chasing').getAttribute('aria-pressed') === 'true');
    const before = await page.locator('main').textContent();
    await q.stop();
    // The first poll that fails brings the text.
    await polls.drawnBy((r) => r === null, (t) => document.getElementById('toast').textContent.startsWith(t), CANNOT_REACH,
      { what: 'the cannot-reach text' });
    // What was shown stays, untouched, under one message that says how old it is; the
    // state stays pressed and cannot be tapped.
    const message = await page.locator('#toast').textContent();
    assert.ok(message.startsWith(CANNOT_REACH + ' '), message);
    assert.match(message.slice(CANNOT_REACH.length + 1), /^Changes are off until it answers; showing what it sent at \d{1,2}:\d\d( [AP]M)?\.$/);
    assert.equal(await page.locator('main').textContent(), before);
    assert.equal(await page.locator('#s-chasing').isDisabled(), true);
    assert.equal(await page.locator('#s-chasing').getAttribute('aria-pressed'), 'true');
    await page.context().close();
  });
});
