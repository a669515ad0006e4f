// Keeping phones in step: two pages at once, answers merged by revision, typing while a
// poll redraws, the page in the background, and a PC that stops answering.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, openPaired, recordApi } from '../lib/browser.mjs';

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
  // One poll is 3 s; a little more lets its answer arrive and draw.
  const withinOnePoll = { timeout: 4500 };

  test('two phones see each other\'s changes within one poll', async () => {
    const a = await openPaired(browser, q);
    const b = await openPaired(browser, q);
    await a.locator('#i-103').click();
    await a.locator('#s-chasing').click();
    await b.locator('#t-chasing').getByText('Chasing (1)').waitFor(withinOnePoll);

    await b.locator('#i-103').click();
    await b.locator('summary').first().waitFor();
    await b.getByText('Gather 3 Iron Cores').click();
    await a.waitForFunction(() => document.getElementById('c-old-forge/gather')?.checked, null, withinOnePoll);
    assert.equal(await a.locator('details').first().locator('summary .sub').textContent(), '1 of 3 done');
    await a.context().close();
    await b.context().close();
    assert.equal((await post({ id: 103, state: '' })).status, 200);
    assert.equal((await post({ id: 103, step: 'old-forge/gather', done: false })).status, 200);
  });

  test('an older revision does not roll the screen back; one 1000 or more lower is taken', async () => {
    const page = await openPaired(browser, q);
    assert.equal((await post({ id: 101, state: 'obtained' })).status, 200);
    await page.locator('#t-obtained').getByText('Obtained (1)').waitFor(withinOnePoll);

    // From now on every poll answers with the state before the change, at a lower rev.
    let lower = 1, served = 0;
    await page.route('**/api/progress', async (route) => {
      const response = await route.fetch();
      const view = await response.json();
      served++;
      await route.fulfill({ response, json: { ...view, items: {}, rev: view.rev - lower } });
    });
    const servedNow = served;
    while (served < servedNow + 2) await page.waitForTimeout(200); // two polls answered
    assert.equal(await page.locator('#t-obtained').textContent(), 'Obtained (1)');

    lower = 999;
    const mark = served;
    while (served < mark + 2) await page.waitForTimeout(200);
    assert.equal(await page.locator('#t-obtained').textContent(), 'Obtained (1)');

    // A new run of the PC starts its revisions from its start time: far lower is taken.
    lower = 1000;
    await page.locator('#t-obtained').getByText('Obtained (0)').waitFor(withinOnePoll);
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
    assert.equal((await post({ id: 104, state: 'chasing' })).status, 200);
    await page.locator('#rows .pill').getByText('Chasing').waitFor(withinOnePoll);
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
    await page.waitForTimeout(3500);
    assert.deepEqual(api, []);
    await Promise.all([page.waitForRequest('**/api/progress', { timeout: 1000 }), setVisibility('visible')]);
    await page.context().close();
  });

  // Last: it stops the PC.
  test('with the PC stopped the cannot-reach text shows, changes are off, and the screen stays', async () => {
    const page = await openPaired(browser, q);
    await page.locator('#i-102').click();
    assert.equal((await post({ id: 102, state: 'chasing' })).status, 200);
    await page.waitForFunction(() => document.querySelector('#s-chasing').getAttribute('aria-pressed') === 'true', null, withinOnePoll);
    const before = await page.locator('main').textContent();
    await q.stop();
    await page.locator('#toast').getByText(CANNOT_REACH).waitFor(withinOnePoll);
    // What was shown stays, with a notice of how old it is; the state stays pressed
    // and cannot be tapped.
    const notice = await page.locator('#offline').textContent();
    assert.match(notice, /^Changes are off until the PC answers\. Showing what it sent at \d{1,2}:\d\d( [AP]M)?\.$/);
    assert.equal((await page.locator('main').textContent()).replace(notice, ''), before);
    assert.equal(await page.locator('#s-chasing').isDisabled(), true);
    assert.equal(await page.locator('#s-chasing').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#toast').textContent(), CANNOT_REACH);
    await page.context().close();
  });
});
