// Moving between a long list and an item in WebKit: the page's Back button and the
// browser's back and forward, with the list back at the place it was left.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith, fixtureList } from '../lib/browser.mjs';
import { openPaired, By } from '../lib/webkit.mjs';

// The fixture and sixty more items, so that the list scrolls well past one screen.
const long = fixtureList((d) => {
  for (let i = 1; i <= 60; i++) {
    d.items.push({
      id: 1000 + i, name: `Filler ${i}`, type: 'unique', slot: 'Boots', classes: ['Rogue'],
      routes: [{ source: 'old-forge', status: 'confirmed' }], lastVerified: '2026-12-01', verifiedSeason: 16,
    });
  }
});

describe('navigation in WebKit', () => {
  let q, phone;
  before(async () => {
    q = await startWith({ list: long });
    phone = await openPaired(q);
  });
  after(async () => {
    await phone?.close();
    await q?.stop();
  });

  const scrollY = () => phone.js(() => Math.round(window.scrollY));
  // The rows on the screen and where: what the player sees of a scrolled list.
  const onScreen = async () => {
    await phone.frames();
    return phone.js(() => [...document.querySelectorAll('#rows button.item')]
      .map((b) => [b.id, Math.round(b.getBoundingClientRect().top)]).filter(([, top]) => top >= 0 && top < innerHeight));
  };
  // The same rows, each within a few pixels of where it was. WebKit has no scroll
  // anchoring: the row just above the screen, never drawn, takes its real height (77 px
  // against the 72 px guessed) in the frame after the page put the list back.
  const samePlace = (now, was, px) => {
    assert.deepEqual(now.map(([id]) => id), was.map(([id]) => id));
    const off = Math.max(...now.map(([, top], i) => Math.abs(top - was[i][1])));
    assert.ok(off <= px, `${off} px off: ${JSON.stringify(now)} against ${JSON.stringify(was)}`);
  };
  const listBack = () => phone.until(() => document.querySelector('h1')?.textContent === 'All items' && document.getElementById('count'),
    [], { what: 'the list' });
  const toRow = async (id) => {
    await phone.js((i) => { document.getElementById(i).scrollIntoView(); window.scrollBy(0, -300); }, id);
    const seen = await onScreen();
    assert.ok(await scrollY() > 1000, `scrolled to ${await scrollY()}`);
    assert.ok(seen.some(([row]) => row === id), JSON.stringify(seen));
    return seen;
  };
  const backButton = By.xpath('//button[normalize-space()="‹ Back"]');

  test('Back and the browser\'s back return to the list where it was left; forward opens the item again', async () => {
    let seen = await toRow('i-1040');
    await phone.openItem(1040);
    assert.equal(await phone.text('h1'), 'Filler 40');
    assert.equal(await scrollY(), 0);
    await phone.tap(backButton);
    await listBack();
    samePlace(await onScreen(), seen, 8);

    seen = await onScreen();
    await phone.openItem(1040);
    await phone.back();
    await listBack();
    samePlace(await onScreen(), seen, 8);

    seen = await onScreen();
    await phone.forward();
    await phone.until(() => document.querySelector('h1')?.textContent === 'Filler 40', [], { what: 'the item again' });
    assert.equal(await scrollY(), 0);
    await phone.back();
    await listBack();
    samePlace(await onScreen(), seen, 8);
  });

  test('visits to items leave the list where it was, however many', async () => {
    await phone.tap('#t-all'); // the top of a fresh list: no row drawn but the first screen
    await listBack();
    const seen = await toRow('i-1030');
    for (const id of [1030, 1031, 1032]) {
      await phone.openItem(id);
      await phone.tap(backButton);
      await listBack();
    }
    samePlace(await onScreen(), seen, 0);
  });
});
