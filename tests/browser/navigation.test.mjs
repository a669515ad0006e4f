// Moving between the list and an item: Back, the browser's back and forward, the list's
// scroll position, the focus on the heading, the tabs from an item, and a reload.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, openPaired, fixtureList } from '../lib/browser.mjs';
import { layoutFonts } from '../lib/fonts.mjs';

// The fixture and sixty more items, so that the list scrolls well past one screen.
const long = fixtureList((d) => {
  for (let i = 1; i <= 60; i++) {
    d.items.push({
      id: 1000 + i, name: `Filler ${i}`, type: 'unique', slot: 'Boots', classes: ['Rogue'],
      routes: [{ source: 'old-forge', status: 'confirmed' }], lastVerified: '2026-12-01', verifiedSeason: 16,
    });
  }
});

// What the player sees of a page: the heading, the focus, the scroll, and the rows on
// the screen with their places.
const heading = (page) => page.locator('h1').textContent();
const focused = (page) => page.evaluate(() => [document.activeElement.tagName, document.activeElement.textContent]);
const scrollY = (page) => page.evaluate(() => Math.round(window.scrollY));
const onScreen = (page) => page.evaluate(() => [...document.querySelectorAll('#rows button')]
  .map((b) => [b.id, Math.round(b.getBoundingClientRect().top)]).filter(([, top]) => top >= 0 && top < innerHeight));
// A dozen frames: rows drawn, and the page's own hold of the list's place over.
const frames = (page, n = 12) => page.evaluate((count) => new Promise((r) => {
  const next = () => (count-- > 0 ? requestAnimationFrame(next) : r());
  next();
}), n);

// Rows off the screen guess their height until drawn, and the guess is never a font's
// real height: the rows the player saw must come back at their places at once, before a
// frame is drawn, and stay there while the rows above are drawn.
for (const fonts of layoutFonts) describe(`the list's place, ${fonts}`, () => {
  let q, browser, page;
  before(async () => {
    q = await startWith({ list: long });
    browser = await launch({ fonts });
    page = await openPaired(browser, q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  const comesBack = async (seen, how) => {
    assert.deepEqual(await onScreen(page), seen, `${how}, at once`);
    await frames(page);
    assert.deepEqual(await onScreen(page), seen, `${how}, after the frames`);
  };

  test('Back and the browser\'s back and forward keep the list\'s place and move the focus', async () => {
    await page.evaluate(() => { document.getElementById('i-1040').scrollIntoView(); window.scrollBy(0, -300); });
    // Rows come onto the screen at the next frame; only then do they have their height.
    await frames(page, 2);
    const at = await scrollY(page);
    assert.ok(at > 1000, `scrolled to ${at}`);
    const seen = await onScreen(page);
    assert.ok(seen.some(([id]) => id === 'i-1040'), JSON.stringify(seen));

    await page.locator('#i-1040').click();
    assert.equal(await heading(page), 'Filler 40');
    assert.deepEqual(await focused(page), ['H1', 'Filler 40']);
    assert.equal(await scrollY(page), 0);
    assert.equal(await page.locator('#bar [aria-current]').count(), 0);

    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await heading(page), 'All items');
    assert.deepEqual(await focused(page), ['H1', 'All items']);
    await comesBack(seen, 'Back');
    assert.equal(await page.locator('#t-all').getAttribute('aria-current'), 'true');

    await page.goForward();
    await page.getByRole('heading', { name: 'Filler 40' }).waitFor();
    assert.equal(await scrollY(page), 0);
    await page.goBack();
    await page.locator('#count').waitFor();
    await comesBack(seen, 'the browser\'s back');
    // The list's entry is the one the page started on.
    await page.goBack();
    await page.waitForURL('about:blank');
    await page.goForward();
    await page.locator('#count').waitFor();
  });
});

describe('navigation', () => {
  let q, browser, page;
  before(async () => {
    q = await startWith({ list: long });
    browser = await launch();
    page = await openPaired(browser, q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('search and filters survive a visit to an item; a tab from an item keeps or clears them', async () => {
    await page.getByLabel('Search items').fill('filler 1');
    await page.getByLabel('Any slot').selectOption('Boots');
    const listed = await page.locator('#rows .name').allTextContents();
    assert.equal(listed.length, 11); // 1 and 10 to 19
    await page.locator('#i-1012').click();
    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await page.getByLabel('Search items').inputValue(), 'filler 1');
    assert.equal(await page.getByLabel('Any slot').inputValue(), 'Boots');
    assert.deepEqual(await page.locator('#rows .name').allTextContents(), listed);

    // The current tab from an item: the same list, filters kept, at the top.
    await page.evaluate(() => window.scrollTo(0, 300));
    await page.locator('#i-1015').click();
    await page.locator('#t-all').click();
    assert.equal(await heading(page), 'All items');
    assert.equal(await page.getByLabel('Search items').inputValue(), 'filler 1');
    assert.equal(await scrollY(page), 0);
    // That pushed a new list entry: back returns to the item.
    await page.goBack();
    await page.getByRole('heading', { name: 'Filler 15' }).waitFor();

    // Another tab from an item clears them.
    await page.locator('#t-chasing').click();
    assert.equal(await heading(page), 'Chase list');
    assert.equal(await page.getByLabel('Search items').inputValue(), '');
    assert.equal(await page.getByLabel('Any slot').inputValue(), '');
    await page.locator('#t-all').click();
  });

  test('tapping the current tab on its list draws it again at the top', async () => {
    await page.evaluate(() => window.scrollTo(0, 800));
    const entries = await page.evaluate(() => history.length);
    await page.locator('#t-all').click();
    assert.equal(await scrollY(page), 0);
    assert.deepEqual(await focused(page), ['H1', 'All items']);
    assert.equal(await page.evaluate(() => history.length), entries);
  });

  test('a reload keeps the open item; an item that the list no longer has says so', async () => {
    await page.locator('#i-102').click();
    await page.reload();
    await page.getByRole('heading', { name: 'Band of 1,000 Tides (Salt Loop)' }).waitFor();
    // An entry whose item is not in the list, and that no list this page held named.
    await page.evaluate(() => { history.replaceState({ item: 424242 }, ''); });
    await page.reload();
    await page.locator('#dropped').waitFor();
    assert.equal(await heading(page), 'An item no longer in the list');
    assert.equal(await page.locator('#dropped').textContent(),
      'This item is no longer in the item list. Your progress for it is kept on the PC.');
    assert.equal(await page.locator('#bar [aria-current]').count(), 0);
    await page.getByRole('button', { name: '‹ Back' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await heading(page), 'All items');
  });

  test('keyboard: every control is reached with Tab and shows the focus ring', async () => {
    await page.locator('#t-all').click();
    await page.locator('#i-101').click();
    const reached = new Set();
    // From the heading, back once to "‹ Back", then forward through the other twelve
    // controls of this item's view and the bar.
    for (let i = 0; i < 13; i++) {
      await page.keyboard.press(i === 0 ? 'Shift+Tab' : 'Tab');
      const info = await page.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return { id: el.id || el.tagName + ':' + el.textContent.slice(0, 20), outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}` };
      });
      reached.add(info.id);
      assert.equal(info.outline, 'solid 3px rgb(240, 138, 75)', info.id);
    }
    for (const id of ['BUTTON:‹ Back', 's-chasing', 's-obtained', 'note', 'note-save', 'c-ash-king/summon', 'c-ash-king/kill', 't-all', 't-chasing', 't-obtained']) {
      assert.ok(reached.has(id), `${id} in ${[...reached]}`);
    }
    assert.ok([...reached].filter((id) => id.startsWith('SUMMARY')).length === 3);
    // Enter on a closed section's summary opens it.
    await page.locator('summary').nth(1).focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('details').nth(1).evaluate((d) => d.open), true);
  });
});

describe('a list longer than a page of rows', () => {
  let q, browser;
  before(async () => {
    q = await startWith({
      list: fixtureList((d) => {
        for (let i = 1; i <= 646; i++) {
          d.items.push({
            id: 5000 + i, name: `Filler ${i}`, type: 'unique', slot: 'Boots', classes: ['Rogue'],
            routes: [{ source: 'tide-rift', status: 'confirmed' }], lastVerified: '2026-12-01', verifiedSeason: 16,
          });
        }
      }),
    });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('is drawn 300 rows at a time, the next added near the end or by "Show more"', async () => {
    const page = await openPaired(browser, q);
    const drawn = () => page.locator('#rows .item').count();
    assert.equal(await page.locator('#count').textContent(), '650 items');
    assert.equal(await drawn(), 300);
    assert.equal(await page.locator('#rows .more').textContent(), 'Show more (350)');

    // Pressed where it is (the event alone, without scrolling to it).
    await page.locator('#rows .more button').dispatchEvent('click');
    assert.equal(await drawn(), 600);
    assert.equal(await page.locator('#rows .more').textContent(), 'Show more (50)');

    // Reaching "Show more" by keyboard brings it onto the screen, near the end of the
    // list, which adds the rows; the focus goes on at the first added row.
    await page.locator('#rows .more button').focus();
    await page.waitForFunction(() => document.querySelectorAll('#rows .item').length === 650);
    assert.equal(await page.locator('#rows .more').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'i-5597');

    // A new search starts again from one page.
    await page.getByLabel('Search items').fill('filler 64');
    assert.deepEqual(await page.locator('#rows .name').allTextContents(),
      ['Filler 64', 'Filler 640', 'Filler 641', 'Filler 642', 'Filler 643', 'Filler 644', 'Filler 645', 'Filler 646']);
    // A keystroke draws the first screen of rows at once and the rest of the page after.
    await page.getByLabel('Search items').fill('');
    await page.waitForFunction(() => document.querySelectorAll('#rows .item').length === 300);
    assert.equal(await page.locator('#rows .more').textContent(), 'Show more (350)');
    await page.context().close();
  });

  test('a keystroke that lists the same rows leaves the list as it is', async () => {
    const page = await openPaired(browser, q);
    const field = page.getByLabel('Search items');
    await field.fill('fille');
    await page.waitForFunction(() => document.querySelector('#rows .more')?.textContent === 'Show more (346)');
    const changed = await page.evaluate(() => {
      window.rowChanges = 0;
      new MutationObserver((m) => { window.rowChanges += m.length; })
        .observe(document.getElementById('rows'), { childList: true, subtree: true, characterData: true });
      return document.getElementById('count').textContent;
    });
    assert.equal(changed, '646 items');
    await field.press('r'); // "filler": the same 646
    await field.press('Backspace');
    // The page's own later task (for the rest of its rows) runs before this one.
    await page.evaluate(() => new Promise((r) => setTimeout(r)));
    assert.equal(await page.evaluate(() => window.rowChanges), 0);
    assert.equal(await field.inputValue(), 'fille');
    await field.fill('filler 1');
    await page.waitForFunction(() => document.getElementById('count').textContent === '111 items');
    assert.equal(await page.evaluate(() => window.rowChanges > 0), true, 'another search redraws the rows');
    await page.context().close();
  });
});
