// An item's note in WebKit: typed and saved, its tag on the row and found by "#tag", and
// the field kept as it is, caret and all, while a poll brings another device's note.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith, progressOnDisk, eventually } from '../lib/browser.mjs';
import { openPaired } from '../lib/webkit.mjs';

describe('notes in WebKit', () => {
  let q, phone;
  before(async () => {
    q = await startWith();
    phone = await openPaired(q);
  });
  after(async () => {
    await phone?.close();
    await q?.stop();
  });

  const post = async (body) => {
    const r = await fetch(`${q.base}/api/progress`, { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });
    assert.equal(r.status, 200);
    return (await r.json()).rev;
  };
  const names = () => phone.js(() => [...document.querySelectorAll('#rows .name')].map((el) => el.textContent));

  test('a note typed and saved, its tag on the row, found by #tag', async () => {
    await phone.openItem(101);
    await phone.type('#note', 'Hard mode only #farm');
    await phone.tap('#note-save');
    await phone.until(() => document.getElementById('note-said')?.textContent === 'Note saved.', [], { what: 'Note saved.' });
    await eventually(() => assert.equal(progressOnDisk(q)['101']?.note, 'Hard mode only #farm'));
    await phone.tap('#t-all');
    await phone.waitFor('#count');
    assert.equal(await phone.text('#i-101 .note .tag'), '#farm');
    await phone.type('#q', '#fa');
    await phone.until(() => document.querySelectorAll('#rows .item').length === 1, [], { what: 'one row' });
    assert.deepEqual(await names(), ['Crown of Élan']);
    assert.equal(await phone.text('#i-101 .why'), 'tag: #farm');
  });

  test('a poll that brings another device\'s note leaves the note being typed as it is', async () => {
    // Another tab clears the search.
    await phone.tap('#t-chasing');
    await phone.tap('#t-all');
    await phone.waitFor('#i-102');
    await phone.openItem(102);
    await phone.type('#note', 'mine\uE012'); // and the caret one back: WebDriver's ArrowLeft
    await phone.watchPolls();
    const rev = await post({ id: 102, note: 'theirs' });
    await phone.drawnByPoll(rev, () => state.prog.items['102']?.note === 'theirs', [], { what: 'the other note held' });
    await phone.frames();
    assert.deepEqual(await phone.js(() => {
      const el = document.getElementById('note');
      return [el === document.activeElement, el.value, el.selectionStart, document.getElementById('note-said').textContent];
    }), [true, 'mine', 3, 'Changed on another device since you began. Save puts yours in its place.']);
  });
});
