// An item's note with its #tags, from the phone: typed and saved in the item view, shown
// on the rows and on other phones, found by the search and the tag filter, held to its
// limit, never markup, and never overwritten while the player types.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  programAndBrowser, openPaired, phoneAt, progressOnDisk, watchPolls, bringsRev, recordPosts, eventually, frames, screenshot,
} from '../lib/browser.mjs';

const TOO_LONG = 'A note can be at most 500 characters.';

// A change posted by another device; its answer's revision.
const post = async (q, body) => {
  const r = await fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });
  assert.equal(r.status, 200, await r.clone().text());
  return (await r.json()).rev;
};
const isPost = (r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/progress';

// Each row's name and its "why" line ('' when it has none).
const rows = (page) => page.locator('#rows .item').evaluateAll((els) =>
  els.map((el) => [el.querySelector('.name').textContent, el.querySelector('.why')?.textContent ?? '']));

async function openItem(page, id) {
  await page.locator(`#i-${id}`).click();
  await page.locator('#note').waitFor();
}

// Types into the note field and saves with the button; the PC's answer's revision.
async function typeAndSave(page, text) {
  await page.locator('#note').fill(text);
  const [answer] = await Promise.all([page.waitForResponse(isPost), page.locator('#note-save').click()]);
  assert.equal(answer.status(), 200, await answer.text());
  await page.locator('#note-said', { hasText: 'Note saved.' }).waitFor();
  return (await answer.json()).rev;
}

describe('notes with #tags', () => {
  const run = programAndBrowser();
  const note = 'Drops only on hard mode #farm, bring #Élan-run gear';

  test('a note saved on one phone is on disk, on its row and on a second phone at its next poll', async () => {
    const { q, browser } = run;
    const [a, b] = [await openPaired(browser, q), await openPaired(browser, q)];
    await openItem(b, 101);
    const polls = watchPolls(b);
    await openItem(a, 101);
    const rev = await typeAndSave(a, note);
    assert.equal(progressOnDisk(q)['101'].note, note);
    await polls.drawnBy(bringsRev(rev), (text) => document.getElementById('note')?.value === text, note,
      { what: 'the note on the second phone' });
    assert.deepEqual(await b.locator('.tags button').allTextContents(), ['#farm', '#Élan-run']);

    // On the rows of every list, one line, its tags drawn as tags.
    await post(q, { id: 101, state: 'chasing' });
    for (const tab of ['all', 'chasing']) {
      await a.locator(`#t-${tab}`).click();
      const line = a.locator('#i-101 .note');
      await eventually(async () => assert.equal(await line.textContent(), note));
      assert.deepEqual(await line.locator('.tag').allTextContents(), ['#farm', '#Élan-run']);
      const box = await line.evaluate((el) => ({ lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) }));
      assert.equal(box.lines, 1);
    }
    await post(q, { id: 101, state: '' });
    await a.context().close();
    await b.context().close();
  });

  test('the search finds a note by #tag and by a word of it, each row saying why', async () => {
    const { q, browser } = run;
    await post(q, { id: 101, note });
    await post(q, { id: 102, note: 'check #hard-mode later\n#FARMING too' });
    const page = await openPaired(browser, q);
    const field = page.getByLabel('Search items');
    const cases = [
      ['#farm', [['Crown of Élan', 'tag: #farm'], ['Band of 1,000 Tides', 'tag: #FARMING']]],
      ['#farmi', [['Band of 1,000 Tides', 'tag: #FARMING']]],
      ['#ELAN', [['Crown of Élan', 'tag: #Élan-run']]], // accents and case as in names
      ['#hard', [['Band of 1,000 Tides', 'tag: #hard-mode']]], // not the word "hard" of the other note
      ['#later', []], // a word, not a tag
      ['#gallow', []],
      ['hard mode', [['Crown of Élan', 'note: … on hard mode #farm, …']]],
      ['hard', [['Crown of Élan', 'note: … on hard mode …'], ['Band of 1,000 Tides', 'note: check #hard-mode later …']]],
      ['later', [['Band of 1,000 Tides', 'note: … #hard-mode later #FARMING …']]], // the line break is a space
      ['elan', [['Crown of Élan', '']]], // its name first
      ['ash king', [['Crown of Élan', 'from Ash King'], ['Band of 1,000 Tides', 'from Ash King']]],
    ];
    for (const [text, want] of cases) {
      await field.fill(text);
      await eventually(async () => assert.deepEqual(await rows(page), want, JSON.stringify(text)));
    }
    await page.context().close();
  });

  test('the tags in use are a filter, and a tag in the item view shows the items that have it', async () => {
    const { q, browser } = run;
    await post(q, { id: 101, note });
    await post(q, { id: 102, note: 'check #hard-mode later\n#FARMING too' });
    const page = await openPaired(browser, q);
    const tags = page.getByLabel('Any tag');
    assert.deepEqual(await tags.locator('option').allTextContents(), ['Any tag', '#Élan-run', '#farm', '#FARMING', '#hard-mode']);
    await tags.selectOption({ label: '#farm' });
    assert.deepEqual(await page.locator('#rows .name').allTextContents(), ['Crown of Élan']);
    await page.getByLabel('Any class').selectOption('Rogue');
    assert.deepEqual(await page.locator('#rows .name').allTextContents(), []);
    await page.getByLabel('Any class').selectOption('');

    await openItem(page, 101);
    await page.locator('.tags button', { hasText: '#Élan-run' }).click();
    await page.locator('#count').waitFor();
    assert.equal(await tags.inputValue(), 'elanrun');
    assert.deepEqual(await page.locator('#rows .name').allTextContents(), ['Crown of Élan']);

    // Without any tag in use, no filter.
    await page.locator('#t-chasing').click();
    await page.locator('#t-all').click();
    const polls = watchPolls(page);
    await post(q, { id: 102, note: '' });
    await polls.drawnBy(bringsRev(await post(q, { id: 101, note: 'no tags now' })),
      () => document.querySelector('#i-101 .note')?.textContent === 'no tags now');
    assert.equal(await page.locator('#f-tag').count(), 0);
    await page.context().close();
  });

  test('500 characters are saved; 501 are refused with the message, and the PC\'s refusal is shown', async () => {
    const { q, browser } = run;
    const page = await openPaired(browser, q);
    await openItem(page, 103);
    // Code points, as the PC counts: each dragon is two UTF-16 units.
    const full = '\u{1F409}'.repeat(499) + 'x';
    await typeAndSave(page, full);
    assert.equal(await page.locator('#note-count').textContent(), '500 / 500');
    assert.equal(progressOnDisk(q)['103'].note, full);

    const posts = recordPosts(page);
    const polls = watchPolls(page);
    await page.locator('#note').press('End');
    await page.keyboard.type('y');
    assert.equal(await page.locator('#note-count').textContent(), '501 / 500');
    assert.equal(await page.locator('#note-said').textContent(), TOO_LONG);
    await page.locator('#note-save').click(); // leaves the field too: two tries to save
    // A request from the tap would be made before the second poll's.
    await polls.ended(2);
    assert.deepEqual(posts, []);
    assert.equal(await page.locator('#note-said').textContent(), TOO_LONG);
    assert.equal(progressOnDisk(q)['103'].note, full);

    // A redraw by another phone's change keeps the unsaved text and what is said of it.
    await polls.drawnBy(bringsRev(await post(q, { id: 103, state: 'chasing' })),
      () => document.getElementById('s-chasing').getAttribute('aria-pressed') === 'true');
    assert.equal(await page.locator('#note').inputValue(), full + 'y');
    assert.equal(await page.locator('#note-said').textContent(), TOO_LONG);

    // The PC's own refusal: a note the page counts as within the limit, made one longer
    // on the way.
    await page.route('**/api/progress', (route) => {
      const body = route.request().postData();
      if (route.request().method() !== 'POST') return route.continue();
      const change = JSON.parse(body);
      return route.continue({ postData: JSON.stringify({ ...change, note: change.note + 'z' }) });
    });
    await page.locator('#note').press('Backspace');
    await page.locator('#note').press('Backspace');
    await page.keyboard.type('w');
    const [answer] = await Promise.all([page.waitForResponse(isPost), page.locator('#note-save').click()]);
    assert.equal(answer.status(), 400);
    await page.locator('#note-said', { hasText: 'Not saved: ' + TOO_LONG }).waitFor();
    assert.equal(await page.locator('#note').inputValue(), '\u{1F409}'.repeat(499) + 'w');
    assert.equal(progressOnDisk(q)['103'].note, full);
    await page.unroute('**/api/progress');
    await post(q, { id: 103, state: '' });
    await page.context().close();
  });

  test('a note not saved yet survives a reload', async () => {
    const { q, browser } = run;
    const page = await openPaired(browser, q);
    await openItem(page, 104);
    // Too long, it cannot go to the PC on the way out.
    const long = 'a'.repeat(501);
    await page.locator('#note').fill(long);
    await page.reload();
    await page.locator('#note').waitFor();
    assert.equal(await page.locator('#note').inputValue(), long);
    assert.equal(await page.locator('#note-said').textContent(), TOO_LONG);
    await page.locator('#note').press('Backspace');
    await page.locator('#note-save').click();
    await page.locator('#note-said', { hasText: 'Note saved.' }).waitFor();
    assert.equal(progressOnDisk(q)['104'].note, 'a'.repeat(500));
    await page.reload();
    await page.locator('#note').waitFor();
    assert.equal(await page.locator('#note-said').textContent(), '');
    await post(q, { id: 104, note: '' });
    await page.context().close();
  });

  test('a note holding markup is shown as text', async () => {
    const { q, browser } = run;
    const markup = '<img src=x onerror="window.ran=1"><b>bold</b> #tag<script>window.ran=2</script>';
    await post(q, { id: 104, note: markup });
    const page = await openPaired(browser, q);
    assert.equal(await page.locator('#i-104 .note').textContent(), markup);
    await openItem(page, 104);
    assert.equal(await page.locator('#note').inputValue(), markup);
    assert.deepEqual(await page.locator('.tags button').allTextContents(), ['#tag']);
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#app img, #app b, #app script').length, window.ran]), [0, undefined]);
    await post(q, { id: 104, note: '' });
    await page.context().close();
  });

  test('a poll that brings another phone\'s note does not overwrite the note being typed', async () => {
    const { q, browser } = run;
    await post(q, { id: 102, note: 'old' });
    const page = await openPaired(browser, q);
    await openItem(page, 102);
    const field = page.locator('#note');
    await field.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' and mine');
    await page.keyboard.press('ArrowLeft'); // the caret before the last letter
    const polls = watchPolls(page);
    await polls.drawnBy(bringsRev(await post(q, { id: 102, note: 'theirs' })), () => state.prog.items['102']?.note === 'theirs');
    await frames(page);
    assert.deepEqual(await field.evaluate((el) => [el === document.activeElement, el.value, el.selectionStart]),
      [true, 'old and mine', 11]);
    assert.equal(await page.locator('#note-said').textContent(), 'Changed on another device since you began. Save puts yours in its place.');

    // Leaving the field saves it.
    const [answer] = await Promise.all([page.waitForResponse(isPost), page.locator('h1').click()]);
    assert.equal(answer.status(), 200);
    await page.locator('#note-said', { hasText: 'Note saved.' }).waitFor();
    assert.equal(progressOnDisk(q)['102'].note, 'old and mine');
    await page.context().close();
  });

  test('offline, the note is off and kept; the PC back, it saves', async () => {
    const { q, browser } = run;
    const page = await openPaired(browser, q);
    await openItem(page, 101);
    await page.locator('#note').fill('typed while away');
    await page.route('**/api/**', (route) => route.abort());
    await page.locator('#note:disabled').waitFor();
    assert.equal(await page.locator('#note-save').isDisabled(), true);
    assert.equal(await page.locator('#note').inputValue(), 'typed while away');
    await page.unroute('**/api/**');
    await page.locator('#note:enabled').waitFor();
    assert.equal(await page.locator('#note-said').textContent(), 'Not saved yet.');
    await page.locator('#note-save').click();
    await page.locator('#note-said', { hasText: 'Note saved.' }).waitFor();
    assert.equal(progressOnDisk(q)['101'].note, 'typed while away');
    await page.context().close();
  });
});

describe('notes on screen', () => {
  const run = programAndBrowser({
    progress: {
      101: { note: 'Drops only on hard mode #farm — bring #fire-res and a lot of patience, it takes a while', state: 'chasing' },
      102: { note: '#farm #trade' },
    },
  });

  for (const [width, height, large] of [[390, 844, false], [320, 568, true]]) {
    test(`${width} px${large ? ', text at 200 %' : ''}: the note and its tags inside the screen, in the item view and on rows`, async () => {
      const page = await phoneAt(run.browser, run.q, { width, height }, large);
      // The tags of a row's one line may run past its end, which cuts them off.
      const wide = () => page.evaluate(() => [...document.querySelectorAll('#app *:not(.item .note *)')]
        .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5).map((el) => el.id || el.className || el.tagName));
      await page.locator('#i-101 .note').scrollIntoViewIfNeeded();
      assert.deepEqual(await wide(), []);
      await screenshot(page, `notes-rows-${width}${large ? '-200' : ''}`);
      await openItem(page, 101);
      await page.locator('.note-box').evaluate((el) => el.scrollIntoView({ block: 'start' }));
      assert.deepEqual(await wide(), []);
      // The count, the save and the tags whole on the line they share.
      const cut = await page.locator('.note-foot > *, .tags button').evaluateAll((els) =>
        els.filter((el) => el.scrollWidth > el.clientWidth + 0.5).map((el) => el.textContent));
      assert.deepEqual(cut, []);
      await screenshot(page, `notes-item-${width}${large ? '-200' : ''}`);
      await page.context().close();
    });
  }
});
