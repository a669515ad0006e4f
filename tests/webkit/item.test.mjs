// The item view in WebKit: the state buttons and a step's box, each tap checked on the
// screen and in the progress file on the PC.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith, progressOnDisk, undated, eventually } from '../lib/browser.mjs';
import { openPaired, By } from '../lib/webkit.mjs';

describe('the item view in WebKit', () => {
  let q, phone;
  before(async () => {
    q = await startWith();
    phone = await openPaired(q);
  });
  after(async () => {
    await phone?.close();
    await q?.stop();
  });

  const pressed = async () => [await phone.attr('#s-chasing', 'aria-pressed'), await phone.attr('#s-obtained', 'aria-pressed')];
  const onDisk = (want) => eventually(() => assert.deepEqual(undated(progressOnDisk(q)), want));
  const toList = async () => {
    await phone.tap('#t-all');
    await phone.waitFor('#count');
  };

  test('Chasing, then Obtained, then Obtained again to clear', async () => {
    await phone.openItem(102);
    assert.equal(await phone.text('h1'), 'Band of 1,000 Tides (Salt Loop)');
    assert.deepEqual(await pressed(), ['false', 'false']);

    const steps = [
      // button tapped, its aria-pressed after, both buttons after, the file on disk
      ['chasing', true, ['true', 'false'], { 102: { state: 'chasing' } }],
      ['obtained', true, ['false', 'true'], { 102: { state: 'obtained' } }],
      ['obtained', false, ['false', 'false'], {}],
    ];
    for (const [button, turnsOn, screen, disk] of steps) {
      await phone.tapState(button, turnsOn);
      assert.deepEqual(await pressed(), screen, button);
      await onDisk(disk);
    }
    await toList();
  });

  test('the Undo toast names the item, is calm, keeps clear of the button and the name, and takes the tap back', async () => {
    await phone.openItem(101);
    await phone.tap('#s-chasing');
    await phone.waitFor('#toast [data-action=undo]');
    await phone.frames(); // placed in the frame after it is filled
    const seen = await phone.js(() => {
      const t = document.getElementById('toast');
      const box = (el) => el.getBoundingClientRect();
      const overlap = (a, b) => Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) *
        Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
      return {
        text: t.querySelector('.msg').textContent, kind: t.className, background: getComputedStyle(t).backgroundColor,
        covers: [overlap(box(t), box(document.getElementById('s-chasing'))), overlap(box(t), box(document.querySelector('h1')))],
        close: t.querySelector('[aria-label=Close]') !== null,
      };
    });
    assert.deepEqual(seen, {
      text: 'Crown of Élan: added to your chase list · Undo', kind: 'ok', background: 'rgb(31, 25, 25)', covers: [0, 0], close: true,
    });
    await onDisk({ 101: { state: 'chasing' } });
    await phone.tap('#toast [data-action=undo]');
    await onDisk({});
    await phone.until(() => document.getElementById('toast').hidden, [], { what: 'the toast gone' });
    await toList();
  });

  test('a state button shows its tap at once and spins until the PC answers', async () => {
    await phone.openItem(104);
    const look = () => phone.js(() => ['s-obtained', 's-chasing'].map((id) => {
      const b = document.getElementById(id);
      const after = getComputedStyle(b, '::after');
      return [getComputedStyle(b).backgroundColor, after.content !== 'none' && after.content !== '' ? after.animationName : 'no spinner',
        getComputedStyle(b).opacity];
    }));
    // The PC stopped: the change waits in its socket until it wakes.
    process.kill(q.child.pid, 'SIGSTOP');
    try {
      await phone.tap('#s-obtained');
      await phone.until(() => document.getElementById('s-obtained').getAttribute('aria-busy') === 'true', [], { what: 'the change on its way' });
      assert.deepEqual(await look(), [['rgb(240, 138, 75)', 'spin', '1'], ['rgb(42, 34, 34)', 'no spinner', '0.55']]);
    } finally {
      process.kill(q.child.pid, 'SIGCONT');
    }
    await phone.until(() => document.getElementById('s-obtained').getAttribute('aria-pressed') === 'true' &&
      !document.getElementById('s-obtained').hasAttribute('aria-busy'), [], { what: 'Obtained pressed' });
    assert.deepEqual(await look(), [['rgb(240, 138, 75)', 'no spinner', '1'], ['rgb(42, 34, 34)', 'no spinner', '1']]);
    await onDisk({ 104: { state: 'obtained' } });
    await phone.tapState('obtained', false);
    await onDisk({});
    await toList();
  });

  test('a step ticked by its label lands on disk, and a second tap takes it back', async () => {
    await phone.openItem(101);
    const box = '[id="c-ash-king/summon"]';
    const label = By.xpath('//input[@id="c-ash-king/summon"]/parent::label');
    const summary = () => phone.text('details summary .sub');
    assert.equal(await summary(), '0 of 2 done');

    await phone.tap(label);
    await onDisk({ 101: { steps: { 'ash-king/summon': true } } });
    await phone.until((s) => document.querySelector(s).checked, [box], { what: 'the box checked' });
    await phone.until(() => document.querySelector('details summary .sub').textContent === '1 of 2 done', [], { what: '1 of 2 done' });

    await phone.tap(label);
    await onDisk({});
    await phone.until((s) => !document.querySelector(s).checked, [box], { what: 'the box unchecked' });
    assert.equal(await summary(), '0 of 2 done');
    await toList();
  });
});
