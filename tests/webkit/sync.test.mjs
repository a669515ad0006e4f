// Two phones in WebKit kept in step through the PC, and a change made elsewhere shown
// at the next poll.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith } from '../lib/browser.mjs';
import { openPaired, By } from '../lib/webkit.mjs';

describe('sync in WebKit', () => {
  let q, a, b;
  before(async () => {
    q = await startWith();
    [a, b] = await Promise.all([openPaired(q), openPaired(q)]);
  });
  after(async () => {
    await Promise.all([a?.close(), b?.close()]);
    await q?.stop();
  });

  const post = (body) => fetch(`${q.base}/api/progress`,
    { method: 'POST', headers: { 'X-Pin': q.pin() }, body: JSON.stringify(body) });
  // The PC's revision now: that of the last change, as nothing else changes progress.
  const revNow = async () => JSON.parse((await q.get('/api/progress', { headers: { 'X-Pin': q.pin() } })).text).rev;

  test('a state and a step tapped on one phone show on the other within a poll', async () => {
    await Promise.all([a.watchPolls(), b.watchPolls()]);
    await a.openItem(103);
    await a.tapState('chasing', true);
    await b.drawnByPoll(await revNow(), () => document.getElementById('t-chasing').textContent === 'Chasing (1)', [],
      { what: 'Chasing (1) on the other phone' });
    assert.equal(await b.text('#i-103 .pill'), 'Chasing');

    await b.openItem(103);
    assert.equal(await b.attr('#s-chasing', 'aria-pressed'), 'true');
    await b.tap(By.xpath('//input[@id="c-old-forge/gather"]/parent::label'));
    await b.until(() => document.querySelector('details summary .sub').textContent === '1 of 3 done', [], { what: 'ticked here' });
    await a.drawnByPoll(await revNow(), () => document.getElementById('c-old-forge/gather')?.checked, [],
      { what: 'the step ticked on the other phone' });
    assert.equal(await a.text('details summary .sub'), '1 of 3 done');
  });

  test('a change posted to the PC shows on an open item within a poll', async () => {
    await a.tap('#t-all');
    await a.waitFor('#count');
    await a.openItem(101);
    assert.equal(await a.attr('#s-obtained', 'aria-pressed'), 'false');
    await a.watchPolls();
    const r = await post({ id: 101, state: 'obtained' });
    assert.equal(r.status, 200);
    await a.drawnByPoll((await r.json()).rev, () => document.getElementById('s-obtained').getAttribute('aria-pressed') === 'true', [],
      { what: 'Obtained pressed' });
    assert.equal(await a.text('#t-obtained'), 'Obtained (1)');
  });
});
