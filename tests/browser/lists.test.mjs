// The three lists: tabs and counts, search, filters, the empty texts, the next step,
// the credits, the update notice, and item texts that hold markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startWith, openPaired, fixtureList, watchPolls } from '../lib/browser.mjs';

const names = (page) => page.locator('#rows .name').allTextContents();
const count = (page) => page.locator('#count').textContent();
const barText = (page) => page.locator('#bar button').allTextContents();

describe('the lists', () => {
  let q, browser, page;
  before(async () => {
    q = await startWith({
      progress: {
        101: { state: 'chasing' },
        // A step checked only in the second route.
        102: { state: 'chasing', steps: { 'ash-king/summon': true } },
        103: { state: 'obtained' },
        104: { state: 'chasing', steps: { 'old-forge/gather': true, 'old-forge/craft': true, 'old-forge/temper': true } },
        // Not in the list: never counted or listed.
        999: { state: 'chasing' },
        998: { state: 'obtained' },
      },
    });
    browser = await launch();
    page = await openPaired(browser, q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('tabs, their headings and counts', async () => {
    assert.equal(await page.locator('h1').textContent(), 'All items');
    assert.equal(await page.locator('main .sub').first().textContent(), 'Season 16, Season of Glass · Patch 2.1.0');
    assert.deepEqual(await barText(page), ['All items', 'Chasing (3)', 'Obtained (1)']);
    assert.equal(await page.locator('#t-all').getAttribute('aria-current'), 'true');
    assert.equal(await page.locator('#count').getAttribute('role'), 'status');
    assert.equal(await count(page), '4 items');
    // On "all", each row carries its state tag.
    assert.deepEqual(await page.locator('#rows .pill').allTextContents(), ['Chasing', 'Chasing', 'Obtained', 'Chasing']);
    assert.deepEqual(await page.locator('#rows .item .sub').allTextContents(),
      ['Helm · Barbarian', 'Ring · Rogue, Druid', 'Amulet · All classes', 'Sword · Necromancer, monk']);

    await page.locator('#t-obtained').click();
    assert.equal(await page.locator('h1').textContent(), 'Obtained');
    assert.deepEqual(await names(page), ['Star-Eater']);
    assert.equal(await count(page), '1 item');
    assert.equal(await page.locator('#t-obtained').getAttribute('aria-current'), 'true');
    assert.equal(await page.locator('#t-all').getAttribute('aria-current'), null);
    assert.equal(await page.locator('#rows .pill').count(), 0);
  });

  test('the next step on the chase list', async () => {
    await page.locator('#t-chasing').click();
    assert.equal(await page.locator('h1').textContent(), 'Chase list');
    assert.deepEqual(await names(page), ['Crown of Élan', 'Band of 1,000 Tides', 'Sword of Mirth']);
    assert.deepEqual(await page.locator('#rows .next').allTextContents(), [
      'Ash King: Summon the Ash King', // nothing checked: the first step of the first route
      'Ash King: Defeat the Ash King', // the second route is the one with a checked step
      'Old Forge: all steps checked',
    ]);
  });

  test('search: case, accents, punctuation, the hyphen rule and the other name', async () => {
    await page.locator('#t-all').click();
    const all = ['Crown of Élan', 'Band of 1,000 Tides', 'Star-Eater', 'Sword of Mirth'];
    const cases = [
      ['elan', ['Crown of Élan']],
      ['ÉLAN', ['Crown of Élan']],
      ['1000', ['Band of 1,000 Tides']],
      ['1,000 tides', ['Band of 1,000 Tides']],
      ['stareater', ['Star-Eater']],
      ['star-eater', ['Star-Eater']],
      ['star eater', []], // the hyphen is removed, not made a space
      ['salt loop', ['Band of 1,000 Tides']], // its "aka"
      ['of m', ['Sword of Mirth']],
      ['!?.,', all], // only punctuation: no search
      ['Звезда', all], // only another script: no search
      ['', all],
    ];
    const field = page.getByLabel('Search items');
    for (const [text, want] of cases) {
      await field.fill(text);
      assert.deepEqual(await names(page), want, JSON.stringify(text));
      assert.equal(await count(page), `${want.length} ${want.length === 1 ? 'item' : 'items'}`);
    }
    await field.fill('star eater');
    assert.equal(await page.locator('#rows .empty').textContent(), 'Nothing matches. Try clearing the search or filters.');
    await field.fill('');
  });

  test('filters: options, "All" items under every class, and a new tab clearing them', async () => {
    const options = (label) => page.getByLabel(label).locator('option').allTextContents();
    assert.deepEqual(await options('Any class'), ['Any class', 'Barbarian', 'Druid', 'Necromancer', 'Rogue', 'monk']);
    assert.deepEqual(await options('Any slot'), ['Any slot', 'Amulet', 'Helm', 'Ring', 'Weapon']);
    assert.deepEqual(await options('Any type'), ['Any type', 'Unique', 'Mythic Unique']);

    await page.getByLabel('Any class').selectOption('Rogue');
    assert.deepEqual(await names(page), ['Band of 1,000 Tides', 'Star-Eater']);
    await page.getByLabel('Any type').selectOption('unique');
    assert.deepEqual(await names(page), ['Band of 1,000 Tides']);
    await page.getByLabel('Any type').selectOption('');
    await page.getByLabel('Any slot').selectOption('Amulet');
    assert.deepEqual(await names(page), ['Star-Eater']);
    await page.getByLabel('Any class').selectOption('Barbarian');
    await page.getByLabel('Any slot').selectOption('Helm');
    assert.deepEqual(await names(page), ['Crown of Élan']);
    await page.getByLabel('Any type').selectOption('iconic');
    assert.deepEqual(await names(page), []);

    // Another tab starts without search or filters.
    await page.getByLabel('Search items').fill('crown');
    await page.locator('#t-chasing').click();
    for (const label of ['Any class', 'Any slot', 'Any type']) assert.equal(await page.getByLabel(label).inputValue(), '');
    assert.equal(await page.getByLabel('Search items').inputValue(), '');
    assert.equal(await count(page), '3 items');
  });

  test('the empty chase list and the empty obtained list', async () => {
    const pin = q.pin();
    const post = (body) => fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': pin }, body: JSON.stringify(body) });
    // A search that finds nothing on a chase list that has items.
    await page.locator('#t-chasing').click();
    await page.getByLabel('Search items').fill('mythic');
    assert.equal(await page.locator('#rows .empty').textContent(), 'Nothing matches. Try clearing the search or filters.');

    for (const id of [101, 102, 103, 104]) assert.equal((await post({ id, state: '' })).status, 200);
    // Their ticked steps too: an item with ticked steps and no state is on the chase list, as started.
    for (const [id, step] of [[102, 'ash-king/summon'], [104, 'old-forge/gather'], [104, 'old-forge/craft'], [104, 'old-forge/temper']]) {
      assert.equal((await post({ id, step, done: false })).status, 200);
    }
    await page.reload();
    await page.locator('#count').waitFor();
    await page.locator('#t-chasing').click();
    assert.equal(await page.locator('#rows .empty').textContent(), 'Your chase list is empty. Open an item and tap Chasing to add it here.');
    assert.equal(await count(page), '0 items');
    await page.locator('#t-obtained').click();
    assert.equal(await page.locator('#rows .empty').textContent(), 'Nothing here yet. Open an item and tap Obtained when it drops.');
    // The entries of ids outside the list are still there, and still not counted.
    assert.deepEqual(await barText(page), ['All items', 'Chasing (0)', 'Obtained (0)']);
  });

  test('credits: plain web addresses only, each in a new browsing context', async () => {
    const links = page.locator('footer a');
    assert.deepEqual(await links.allTextContents(), ['Good Wiki', 'Caps Site', 'Script Site']);
    const attrs = await links.evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.target, a.rel]));
    assert.deepEqual(attrs, [
      ['https://example.org/wiki', '_blank', 'noopener noreferrer'],
      ['#', '_blank', 'noopener noreferrer'], // "HTTPS:" in capitals is not let through
      ['#', '_blank', 'noopener noreferrer'],
    ]);
    assert.equal(await page.locator('footer').textContent(),
      "Item data: Good Wiki, Caps Site, Script Site. Fan-made. Not affiliated with or endorsed by the game's publisher.");
  });

  test('the update notice: for the PC, one line until opened, dismissed per version on this phone', async () => {
    assert.equal(await page.locator('main .notice').count(), 0);
    const polls = watchPolls(page);
    const update = async (r) => { try { return (await r?.json())?.update ?? null; } catch { return undefined; } };
    let version = '1.2.0';
    await page.route('**/api/progress', async (route) => {
      const response = await route.fetch();
      const view = await response.json();
      // The same revision: only "update" differs, and that alone redraws.
      await route.fulfill({ response, json: { ...view, update: { url: 'https://example.org/get/', version } } });
    });
    const notice = page.locator('#update');
    await polls.drawnBy(async (r) => (await update(r))?.version === '1.2.0', () => !!document.getElementById('update'), null,
      { what: 'the update notice' });
    assert.equal(await notice.locator('summary').textContent(), 'Version 1.2.0 is ready. Download it on your PC.');
    // The link is inside, with words that it is for the PC, and shows where it goes.
    const link = notice.getByRole('link', { name: 'https://example.org/get/' });
    assert.equal(await link.isVisible(), false);
    await notice.locator('summary').click();
    assert.equal(await notice.locator('details p').textContent(),
      'It is for the PC that runs Quillmere, not for this phone. On the PC, open https://example.org/get/.');
    assert.deepEqual(await link.evaluate((a) => [a.href, a.target, a.rel]), ['https://example.org/get/', '_blank', 'noopener noreferrer']);

    await notice.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await notice.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'H1');
    await page.reload();
    await page.locator('#count').waitFor();
    const again = watchPolls(page);
    await again.ended(1, async (r) => (await update(r))?.version === '1.2.0');
    assert.equal(await notice.count(), 0);
    // A newer version is told again.
    version = '1.3.0';
    await again.drawnBy(async (r) => (await update(r))?.version === '1.3.0', () => !!document.getElementById('update'), null,
      { what: 'the next version\'s notice' });
    await page.unroute('**/api/progress');
    await again.drawnBy(async (r) => (await update(r)) === null, () => !document.getElementById('update'), null,
      { what: 'the notice gone' });
  });
});

describe('an item list whose texts hold markup', () => {
  const evil = (tag) => `<img src=x onerror="window.ran=(window.ran||[]).concat('${tag}')"><b>${tag}</b>`;
  let q, browser;
  before(async () => {
    const list = fixtureList((d) => {
      d.seasonName = evil('season');
      d.patch = evil('patch');
      d.credits = [{ name: evil('credit'), url: 'https://example.org/"><script>window.ran=1</script>' }];
      const forge = d.sources['old-forge'];
      forge.name = evil('source');
      forge.where = evil('where');
      forge.requires = evil('requires');
      forge.steps[0].text = evil('step');
      forge.tips = [evil('tip')];
      const item = d.items[0];
      item.name = evil('name');
      item.aka = evil('aka');
      item.power = evil('power');
      item.kind = evil('kind');
      item.classes = [evil('class')];
      item.routes = [{ source: 'old-forge', status: 'confirmed', note: evil('note') }];
    });
    q = await startWith({ list, progress: { 101: { state: 'chasing' } } });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  test('shows the markup as text and runs none of it', async () => {
    const page = await openPaired(browser, q);
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs++; return d.dismiss(); });
    const main = page.locator('main');
    assert.ok((await main.textContent()).includes(evil('season')));
    assert.ok((await main.textContent()).includes(evil('credit')));
    await page.locator('#t-chasing').click();
    assert.ok((await page.locator('#rows .next').textContent()).includes(evil('step')));
    await page.locator('#i-101').click();
    const text = await main.textContent();
    for (const tag of ['name', 'aka', 'power', 'kind', 'class', 'source', 'where', 'requires', 'step', 'tip', 'note']) {
      assert.ok(text.includes(evil(tag)), tag);
    }
    assert.equal(await page.locator('body img, body b').count(), 0);
    // A broken image runs its handler once its request is answered: one made now runs
    // its own after any that the page made from the list's texts.
    await page.evaluate(() => { document.createElement('div').innerHTML = '<img src=x onerror="window.probed=true">'; });
    await page.waitForFunction(() => window.probed === true);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    assert.equal(dialogs, 0);
  });
});
