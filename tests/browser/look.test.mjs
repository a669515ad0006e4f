// Accessibility and the look: axe-core on the three screens, tap targets, the shell's
// home-screen settings, and screenshots for a person to look at.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, startWith, openPaired, phone, screenshot } from '../lib/browser.mjs';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

async function seriousViolations(page) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Visible controls a finger can hit that are less than 44 px high.
const smallTargets = (page) => page.evaluate(() => [...document.querySelectorAll('button, a, input, select, summary, label')]
  .filter((el) => el.getClientRects().length && !el.closest('[hidden]'))
  // A check box is hit through its label, which is measured instead.
  .filter((el) => !(el.type === 'checkbox' && el.closest('label')))
  .map((el) => [el.id || el.tagName + ' ' + el.textContent.slice(0, 30), el.getBoundingClientRect().height])
  .filter(([, height]) => height < 44));

describe('accessibility and look', () => {
  let q, browser;
  before(async () => {
    // A note with a tag, so that the tag filter, the note's row line and its tags are checked too.
    q = await startWith({
      progress: { 101: { state: 'chasing', steps: { 'ash-king/summon': true }, note: 'Hard mode only #farm' }, 103: { state: 'obtained' } },
    });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('the PIN screen', async () => {
    const page = await (await browser.newContext(phone)).newPage();
    await page.goto(`${q.base}/`);
    await page.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
    await screenshot(page, 'pin-390x844');
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(await smallTargets(page), []);
    await page.context().close();
  });

  test('a list and an item', async () => {
    const page = await openPaired(browser, q);
    await page.route('**/api/progress', async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, json: { ...(await response.json()), update: { url: 'https://example.org/get/', version: '1.2.0' } } });
    });
    await page.locator('main .notice').waitFor();
    await screenshot(page, 'list-390x844');
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(await smallTargets(page), []);

    await page.locator('#t-chasing').click();
    await screenshot(page, 'chase-list-390x844');
    assert.deepEqual(await smallTargets(page), []);

    await page.locator('#t-all').click();
    await page.locator('#i-101').click();
    await page.locator('summary').nth(1).click();
    await screenshot(page, 'item-390x844');
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(await smallTargets(page), []);
    await page.context().close();
  });

  test('the shell: home-screen settings, the bar and the toast', async () => {
    const page = await openPaired(browser, q);
    const meta = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('meta[name]')].map((m) => [m.name, m.content])));
    assert.deepEqual(meta, {
      viewport: 'width=device-width, initial-scale=1, viewport-fit=cover',
      'color-scheme': 'dark',
      'theme-color': '#141010',
      'apple-mobile-web-app-capable': 'yes',
      'apple-mobile-web-app-title': 'Quillmere',
      'apple-mobile-web-app-status-bar-style': 'black',
    });
    assert.equal(await page.title(), 'Quillmere');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('link')].map((l) => [l.rel, l.getAttribute('href')])),
      [['icon', '/icon.png'], ['apple-touch-icon', '/apple-touch-icon.png']]);
    assert.deepEqual(await page.locator('#bar').evaluate((b) => [b.tagName, b.getAttribute('aria-label'), getComputedStyle(b).position]),
      ['NAV', 'Lists', 'fixed']);
    assert.equal(await page.locator('#toast').getAttribute('role'), 'alert');
    // The page loads nothing but what this PC serves.
    const external = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name)
      .filter((u) => !u.startsWith(location.origin)));
    assert.deepEqual(external, []);

    // On a desktop browser the column stays at most 760 px wide, centred.
    await page.setViewportSize({ width: 1280, height: 800 });
    const box = await page.locator('main').boundingBox();
    assert.deepEqual([box.width, box.x], [760, 260]);
    await screenshot(page, 'list-1280x800');
    await page.context().close();
  });
});
