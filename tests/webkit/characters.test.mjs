// Characters in WebKit: the picker over the lists, and switching between two characters'
// progress, each phone keeping its choice.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startWith, eventually, undated } from '../lib/browser.mjs';
import { openPaired, By } from '../lib/webkit.mjs';

describe('characters in WebKit', () => {
  let q, phone;
  const api = (method, p, body) => fetch(`${q.base}${p}`,
    { method, headers: { 'X-Pin': q.pin() }, body: body === undefined ? undefined : JSON.stringify(body) });
  before(async () => {
    q = await startWith({ progress: { 103: { state: 'chasing' } } });
    assert.equal((await api('POST', '/api/characters', { name: 'Rogue' })).status, 200);
    assert.equal((await api('POST', '/api/characters/2/progress', { id: 101, state: 'obtained' })).status, 200);
    phone = await openPaired(q);
  });
  after(async () => {
    await phone?.close();
    await q?.stop();
  });

  const bar = () => phone.js(() => [document.getElementById('t-chasing').textContent, document.getElementById('t-obtained').textContent]);
  const pick = async (id) => {
    await phone.tap(By.css(`#character option[value="${id}"]`));
    await phone.until((c) => state.character === c && !state.switching && document.getElementById('count'), [id],
      { what: `character ${id} drawn` });
  };

  test('the picker names both characters and switching shows each one\'s own progress', async () => {
    await phone.waitFor('#character');
    assert.deepEqual(await phone.js(() => [...document.getElementById('character').options].map((o) => [o.value, o.textContent])),
      [['1', 'Character 1'], ['2', 'Rogue']]);
    assert.deepEqual(await bar(), ['Chasing (1)', 'Obtained (0)']);

    await pick('2');
    assert.deepEqual(await bar(), ['Chasing (0)', 'Obtained (1)']);
    assert.equal(await phone.text('#i-103 .pill'), null);
    assert.equal(await phone.text('#i-101 .pill'), 'Obtained');
    // A tap here is the second character's.
    await phone.tap('#m-chasing-102');
    await phone.until(() => document.getElementById('t-chasing').textContent === 'Chasing (1)', [], { what: 'Chasing (1)' });
    await eventually(() => {
      const onDisk = JSON.parse(readFileSync(path.join(q.dataDir, 'characters', '2', 'progress.json'), 'utf8'));
      assert.deepEqual(undated(onDisk), { 101: { state: 'obtained' }, 102: { state: 'chasing' } });
    });
    assert.deepEqual(JSON.parse(readFileSync(path.join(q.dataDir, 'progress.json'), 'utf8')), { 103: { state: 'chasing' } });

    await pick('1');
    assert.deepEqual(await bar(), ['Chasing (1)', 'Obtained (0)']);
    assert.equal(await phone.text('#i-102 .pill'), null);
    assert.equal(await phone.text('#i-103 .pill'), 'Chasing');
  });

  test('the choice is kept over a reload', async () => {
    await pick('2');
    await phone.open(`${q.base}/`);
    await phone.waitFor('#character');
    await phone.until(() => document.getElementById('t-obtained')?.textContent === 'Obtained (1)', [], { what: 'the second one\'s view' });
    assert.equal(await phone.js(() => document.getElementById('character').value), '2');
  });
});
