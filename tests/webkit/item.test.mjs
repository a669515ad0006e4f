// The item view in WebKit: the state buttons and a step's box, each tap checked on the
// screen and in the progress file on the PC.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith, progressOnDisk, eventually } from '../lib/browser.mjs';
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
  const onDisk = (want) => eventually(() => assert.deepEqual(progressOnDisk(q), want));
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
