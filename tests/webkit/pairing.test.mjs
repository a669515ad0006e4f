// Pairing in WebKit: the QR code's address with the PIN after "#pin=", the PIN screen
// of a bare address, and a paired phone opened again without the fragment.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWith } from '../lib/browser.mjs';
import { launchPhone, openPaired, By } from '../lib/webkit.mjs';

describe('pairing a phone in WebKit', () => {
  let q;
  // A PIN with a leading zero: it must reach the PC as the text it is.
  before(async () => { q = await startWith({ pin: '012345' }); });
  after(async () => { await q?.stop(); });

  const home = () => `${q.base}/`;

  test('the address with #pin= draws the list, and the phone stays paired without it', async () => {
    const phone = await openPaired(q);
    try {
      assert.equal(await phone.text('h1'), 'All items');
      assert.equal(await phone.text('#count'), '4 items');
      assert.deepEqual(await phone.ids('#rows button.item'), ['i-101', 'i-102', 'i-103', 'i-104']);
      assert.equal(await phone.js(() => localStorage.getItem('pin')), '012345');
      // A home-screen icon made from the list opens the bare address: a new page load.
      await phone.js(() => { window.beforeLoad = true; });
      await phone.open(home());
      await phone.waitFor('#count');
      assert.equal(await phone.js(() => window.beforeLoad ?? null), null);
      assert.equal(await phone.text('#count'), '4 items');
    } finally {
      await phone.close();
    }
  });

  test('a bare address shows the PIN screen; a wrong PIN is refused, the right one draws the list', async () => {
    const phone = await launchPhone();
    try {
      await phone.open(home());
      await phone.until(() => document.querySelector('h1')?.textContent === 'Connect to your PC', [], { what: 'the PIN screen' });
      assert.equal(await phone.js(() => document.getElementById('bar').hidden), true);
      assert.equal(await phone.js(() => localStorage.getItem('pin')), null);

      const field = '#pin-field';
      const connect = By.xpath('//button[normalize-space()="Connect"]');
      await phone.tap(field);
      await phone.type(field, '999999');
      await phone.tap(connect);
      await phone.until(() => document.querySelector('#pin-notice')?.textContent === 'Wrong PIN', [], { what: 'the Wrong PIN notice' });

      await phone.tap(field);
      await phone.type(field, '012345');
      await phone.tap(connect);
      await phone.waitFor('#count');
      assert.equal(await phone.text('h1'), 'All items');
      assert.equal(await phone.text('#count'), '4 items');
      assert.equal(await phone.js(() => document.getElementById('bar').hidden), false);
      assert.equal(await phone.js(() => localStorage.getItem('pin')), '012345');
    } finally {
      await phone.close();
    }
  });
});
