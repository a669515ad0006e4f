// The lists in WebKit: the search typed key by key, and the bar's tabs.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith } from '../lib/browser.mjs';
import { openPaired } from '../lib/webkit.mjs';
import { Key } from 'selenium-webdriver';

describe('the lists in WebKit', () => {
  let q, phone;
  before(async () => {
    q = await startWith({ progress: { 103: { state: 'chasing' }, 104: { state: 'obtained' } } });
    phone = await openPaired(q);
  });
  after(async () => {
    await phone?.close();
    await q?.stop();
  });

  const shown = () => phone.js(() => [document.getElementById('count').textContent,
    [...document.querySelectorAll('#rows button.item')].map((b) => b.id)]);

  test('typing in the search narrows the rows and the count as each key lands', async () => {
    const cases = [
      // typed, count, rows
      ['of', '3 items', ['i-101', 'i-102', 'i-104']],
      ['elan', '1 item', ['i-101']], // accents are not needed
      ['salt loop', '1 item', ['i-102']], // the other name counts too
      ['stareater', '1 item', ['i-103']], // a hyphen is left out
      ['zzz', '0 items', []],
    ];
    for (const [typed, count, rows] of cases) {
      await phone.type('#q', typed);
      await phone.until((c) => document.getElementById('count').textContent === c, [count], { what: `count for "${typed}"` });
      assert.deepEqual(await shown(), [count, rows], typed);
      await phone.type('#q', Key.BACK_SPACE.repeat(typed.length));
      await phone.until(() => document.getElementById('count').textContent === '4 items', [], { what: 'the full list' });
    }
    assert.equal(await phone.js(() => document.getElementById('q').value), '');
  });

  test('the tabs show the chase list with next steps, the obtained list and all items', async () => {
    assert.equal(await phone.text('#t-chasing'), 'Chasing (1)');
    assert.equal(await phone.text('#t-obtained'), 'Obtained (1)');

    await phone.tap('#t-chasing');
    await phone.until(() => document.querySelector('h1').textContent === 'Chase list', [], { what: 'the chase list' });
    assert.deepEqual(await shown(), ['1 item', ['i-103']]);
    assert.equal(await phone.text('#i-103 .next'), 'Old Forge: Gather 3 Iron Cores');
    assert.equal(await phone.attr('#t-chasing', 'aria-current'), 'true');

    await phone.tap('#t-obtained');
    await phone.until(() => document.querySelector('h1').textContent === 'Obtained', [], { what: 'the obtained list' });
    assert.deepEqual(await shown(), ['1 item', ['i-104']]);

    await phone.tap('#t-all');
    await phone.until(() => document.querySelector('h1').textContent === 'All items', [], { what: 'all items' });
    assert.deepEqual(await shown(), ['4 items', ['i-101', 'i-102', 'i-103', 'i-104']]);
    assert.equal(await phone.text('#i-103 .pill'), 'Chasing');
  });
});
