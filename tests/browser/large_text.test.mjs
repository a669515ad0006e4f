// The phone's own text size at 200 %, as a player with large text sets it, from the
// narrowest phones (320 px) to large ones (412 px): nothing wider than the screen, the
// bar whole and on screen, the page's end above the bar, the filters readable. Under a
// narrow and a wide font, since a phone's fonts are never the test machine's.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, phoneAt, screenshot } from '../lib/browser.mjs';
import { layoutFonts, defaultFonts } from '../lib/fonts.mjs';

const screens = [[320, 568], [360, 740], [390, 844], [412, 915]];
const shot = new Set([320, 390]);

// What sticks out of the viewport on the right, by tag, id or class and text.
const tooWide = (page) => page.evaluate(() => [...document.querySelectorAll('body *')]
  .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5)
  .map((el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className ? '.' + el.className : ''} "${el.textContent.slice(0, 30)}" right ${el.getBoundingClientRect().right}`));

// The bar on screen, each label whole (it may wrap, but not be cut), and the main
// container's last element fully above the bar once scrolled to the end as a player
// scrolls: on until the page stops growing, since rows that come onto the screen take
// their real height only in the frame that draws them.
const barAndEnd = (page) => page.evaluate(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  for (let at = -1, rounds = 0; at !== scrollY && rounds < 50; rounds++) {
    at = scrollY;
    scrollTo(0, document.documentElement.scrollHeight);
    await frame();
  }
  const bar = document.getElementById('bar').getBoundingClientRect();
  const last = document.getElementById('app').lastElementChild.getBoundingClientRect();
  const problems = [];
  if (bar.left < -0.5 || bar.right > innerWidth + 0.5 || bar.top < 0 || bar.bottom > innerHeight + 0.5) problems.push(`bar at ${JSON.stringify(bar)}`);
  for (const b of document.querySelectorAll('#bar button')) {
    if (b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight) {
      problems.push(`"${b.textContent}" cut: ${b.scrollWidth}x${b.scrollHeight} in ${b.clientWidth}x${b.clientHeight}`);
    }
  }
  if (last.bottom > bar.top + 0.5) problems.push(`the page ends at ${last.bottom}, under the bar from ${bar.top}`);
  scrollTo(0, 0);
  return problems;
});

// Each filter against the width it needs to show its chosen label whole. A select's own
// scrollWidth is its clientWidth whatever its text, so the need is measured on a copy
// that the browser sizes to its content (field-sizing), with the same font and padding.
const cutFilters = (page) => page.evaluate(() => [...document.querySelectorAll('.filters select')].flatMap((s) => {
  const copy = s.cloneNode(true);
  copy.selectedIndex = s.selectedIndex;
  const cs = getComputedStyle(s);
  for (const p of ['font-family', 'font-size', 'font-weight', 'letter-spacing', 'padding-left', 'padding-right',
    'border-left-width', 'border-right-width', 'box-sizing', 'appearance']) copy.style.setProperty(p, cs.getPropertyValue(p));
  Object.assign(copy.style, { position: 'absolute', visibility: 'hidden', left: '0', top: '0', width: 'auto', minWidth: '0', maxWidth: 'none', fieldSizing: 'content' });
  document.body.append(copy);
  const needs = copy.getBoundingClientRect().width;
  copy.remove();
  const has = s.getBoundingClientRect().width;
  return needs > has + 0.5 ? [`"${s.selectedOptions[0].text}" needs ${needs} px, has ${has}`] : [];
}));

// Font sizes and a button's height that must follow the phone's text setting.
const sizes = (page) => page.evaluate(() => Object.fromEntries([
  ['body', 'fontSize'], ['h1', 'fontSize'], ['main .sub', 'fontSize'], ['#q', 'fontSize'], ['.filters select', 'fontSize'],
  ['#rows .name', 'fontSize'], ['#bar button', 'fontSize'], ['#bar button', 'minHeight'], ['footer', 'fontSize'],
].map(([sel, prop]) => [`${sel} ${prop}`, parseFloat(getComputedStyle(document.querySelector(sel))[prop])])));

for (const fonts of layoutFonts) describe(`text at 200 %, ${fonts}`, () => {
  let q, browser;
  before(async () => {
    q = await startWith({ progress: { 101: { state: 'chasing', steps: { 'ash-king/summon': true } } } });
    browser = await launch({ fonts });
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  const openAt = ([width, height], large) => phoneAt(browser, q, { width, height }, large);

  test('the setting counts: sizes double, the bar\'s labels grow one and a half times', async () => {
    const normal = await openAt([390, 844], false);
    const large = await openAt([390, 844], true);
    const [a, b] = [await sizes(normal), await sizes(large)];
    const ratios = Object.fromEntries(Object.keys(a).map((k) => [k, Math.round((b[k] / a[k]) * 100) / 100]));
    // The one exception: the bar's labels grow to one and a half times at most, so that a
    // small phone keeps its tabs on one line, as a phone's own tab bar does.
    const wanted = (k) => (k === '#bar button fontSize' ? 1.5 : 2);
    assert.deepEqual(Object.entries(ratios).filter(([k, r]) => r !== wanted(k)), []);
    assert.equal(a['body fontSize'], 16);
    await normal.context().close();
    await large.context().close();
  });

  for (const screen of screens) {
    const [width, height] = screen;
    test(`${width}×${height}: the lists and an item fit`, async () => {
      const page = await openAt(screen, true);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontSize), '32px');
      const where = `${width} px, list`;
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), where);
      assert.deepEqual(await tooWide(page), [], where);
      assert.deepEqual(await barAndEnd(page), [], where);
      // With this little room the filters fold away behind one line; opened, each
      // filter with its first label and with its longest option chosen.
      await page.locator('#filter-box > summary').tap();
      assert.deepEqual(await cutFilters(page), [], where);
      for (const id of ['#f-cls', '#f-slot', '#f-type']) {
        const longest = await page.locator(id).evaluate((s) => [...s.options].sort((x, y) => y.text.length - x.text.length)[0].value);
        await page.locator(id).selectOption(longest);
      }
      assert.deepEqual(await cutFilters(page), [], `${where}, longest filters`);
      for (const id of ['#f-cls', '#f-slot', '#f-type']) await page.locator(id).selectOption('');
      const name = `large-text-${fonts === defaultFonts ? '' : fonts + '-'}`;
      if (shot.has(width)) await screenshot(page, `${name}list-${width}x${height}`);

      await page.locator('#t-chasing').tap();
      await page.locator('h1').getByText('Chase list').waitFor();
      assert.deepEqual(await tooWide(page), [], `${width} px, chase list`);
      assert.deepEqual(await barAndEnd(page), [], `${width} px, chase list`);

      for (const id of [101, 102]) {
        await page.evaluate((i) => { history.pushState({ item: i }, ''); dispatchEvent(new PopStateEvent('popstate', { state: { item: i } })); }, id);
        await page.locator('#s-chasing').waitFor();
        await page.locator('details').evaluateAll((ds) => ds.forEach((d) => { d.open = true; }));
        const at = `${width} px, item ${id}`;
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), at);
        assert.deepEqual(await tooWide(page), [], at);
        assert.deepEqual(await barAndEnd(page), [], at);
        if (id === 101 && shot.has(width)) await screenshot(page, `${name}item-${width}x${height}`);
      }
      await page.context().close();
    });
  }
});
