// The search past the names: an item's sources and their places, its power, classes,
// slot, kind and type, each row found that way saying why; a name match says nothing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, programAndBrowser, phoneAt, openPaired, fixtureList, screenshot } from '../lib/browser.mjs';

// The fixture with a power that has accents and case to normalise.
const list = fixtureList((d) => { d.items[2].power = 'Foes are Chilled by Ëmbers.'; });

// Each row's name and its "why" line ('' when it has none).
const rows = (page) => page.locator('#rows .item').evaluateAll((els) =>
  els.map((el) => [el.querySelector('.name').textContent, el.querySelector('.why')?.textContent ?? '']));

describe('search by what players ask for', () => {
  let q, browser, page;
  before(async () => {
    q = await startWith({ list });
    browser = await launch();
    page = await openPaired(browser, q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('a source, a place, a power word, a class, a slot and a type find the items, each row saying why', async () => {
    const field = page.getByLabel('Search items');
    const cases = [
      ['Gallow', []],
      ['ash king', [['Crown of Élan', 'from Ash King'], ['Band of 1,000 Tides', 'from Ash King']]],
      ['TIDE RIFT', [['Crown of Élan', 'from Tide Rift'], ['Band of 1,000 Tides', 'from Tide Rift'], ['Star-Eater', 'from Tide Rift']]],
      ['smithy row', [['Crown of Élan', 'in Smithy Row'], ['Star-Eater', 'in Smithy Row'], ['Sword of Mirth', 'in Smithy Row']]],
      ['dodges', [['Band of 1,000 Tides', 'power: Your dodges leave …']]],
      ['embers', [['Star-Eater', 'power: … by Ëmbers.']]], // accents and case as in names
      ['chilled', [['Star-Eater', 'power: … are Chilled by …']]],
      ['barbarian', [['Crown of Élan', 'class: Barbarian']]],
      ['Druid', [['Band of 1,000 Tides', 'class: Druid']]],
      ['ring', [['Band of 1,000 Tides', 'slot: Ring']]],
      ['mythic', [['Star-Eater', 'type: Mythic Unique']]],
      // The name comes first: a row its name finds has no "why" line.
      ['tide', [['Crown of Élan', 'from Tide Rift'], ['Band of 1,000 Tides', ''], ['Star-Eater', 'from Tide Rift']]],
      ['sword', [['Sword of Mirth', '']]],
      ['élan', [['Crown of Élan', '']]],
      ['', [['Crown of Élan', ''], ['Band of 1,000 Tides', ''], ['Star-Eater', ''], ['Sword of Mirth', '']]],
    ];
    for (const [text, want] of cases) {
      await field.fill(text);
      assert.deepEqual(await rows(page), want, JSON.stringify(text));
    }
  });

  test('a row built for one search is built again when its reason changes', async () => {
    const field = page.getByLabel('Search items');
    for (const [text, why] of [['tide rift', 'from Tide Rift'], ['barbarian', 'class: Barbarian'], ['cinder', 'in Cinder Keep'], ['crown', '']]) {
      await field.fill(text);
      assert.deepEqual((await rows(page)).find(([name]) => name === 'Crown of Élan'), ['Crown of Élan', why], text);
    }
    await field.fill('');
  });

  test('the matching itself', async () => {
    const cases = [
      // [item id, search, what foundBy says: null for not found]
      [101, 'crown', ''],
      [101, 'king cinder', null], // a source's name and its place are apart
      [101, 'barbarian helm', null], // so are a class and the slot
      [101, 'gain  fury', 'power: Gain # Fury on …'], // "#" goes, its spaces stay
      [101, 'hit', 'power: … on hit.'],
      [101, 'fury on', 'power: … # Fury on hit.'],
      [101, 'cinderkeep', null],
      [101, 'helm', 'slot: Helm'],
      [101, 'unique', 'type: Unique'],
      [103, 'all', 'class: All'],
      [103, 'mythic unique', 'type: Mythic Unique'],
      [104, 'sword', ''], // its name before its kind
      [104, 'weapon', 'slot: Weapon'],
      [104, 'monk', 'class: monk'],
      [104, 'tide', null], // not one of its sources
      [102, 'salt', ''], // its other name
      [102, 'wave', 'power: … a wave.'],
    ];
    const got = await page.evaluate((cases) => cases.map(([id, text]) =>
      foundBy(state.data.items.find((it) => it.id === id), state.data.sources, norm(text))), cases);
    assert.deepEqual(got, cases.map(([, , want]) => want));

    // Texts made with one list's sources are made again with another's.
    const renamed = await page.evaluate(() => {
      const item = state.data.items[0];
      const sources = { ...state.data.sources, 'ash-king': { ...state.data.sources['ash-king'], name: 'Gallow King' } };
      return [foundBy(item, sources, 'gallow'), foundBy(item, state.data.sources, 'gallow')];
    });
    assert.deepEqual(renamed, ['from Gallow King', null]);
  });
});

describe('search by source, on screen', () => {
  const run = programAndBrowser({ list });

  for (const [width, height, large] of [[390, 844, false], [320, 568, true]]) {
    test(`${width} px${large ? ', text at 200 %' : ''}: the reason wraps inside the screen`, async () => {
      const page = await phoneAt(run.browser, run.q, { width, height }, large);
      await page.getByLabel('Search items').fill('tide rift');
      await page.locator('#rows .why').first().waitFor();
      const wide = await page.locator('#rows .why').evaluateAll((els) =>
        els.filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.textContent));
      assert.deepEqual(wide, []);
      await page.locator('#rows .why').first().evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await screenshot(page, `search-by-source-${width}${large ? '-200' : ''}`);
      await page.context().close();
    });
  }
});
