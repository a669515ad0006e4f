// The PC's own address list (net::localAddresses, through address_probe) in a network
// namespace that holds one interface of each kind Linux can make without hardware; the
// hardware kinds (Wi-Fi, Ethernet cards) are the unit tests' made-up sysfs trees.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ip } from '../lib/netns.mjs';
import { addressNamespace, linuxAddressProbe, probeIn, upAddresses } from '../lib/address_probe.mjs';

const byAddress = (list) => [...list].sort((a, b) => a.address.localeCompare(b.address));
const nameAndAddress = (list) => list.map(({ name, address }) => ({ name, address }));

describe('this PC\'s addresses', () => {
  let fixture;
  before(() => { fixture = addressNamespace(); });
  after(() => fixture.remove());

  test('every address of an interface that is up, once, in the system\'s order, with its kind; not loopback, not a down interface', (t) => {
    t.diagnostic(`d0 is a${fixture.dummyKind === 'ifb' ? 'n ifb: this kernel has no dummy driver' : ' dummy'}`);
    const listed = probeIn(fixture.ns, [linuxAddressProbe]);
    const want = fixture.interfaces.filter((i) => i.up).map(({ name, address, kind }) => ({ name, address, kind }));
    assert.deepEqual(byAddress(listed), byAddress(want));
    // The order too, against iproute2's own listing (which also names a labelled
    // address's interface, not its label).
    assert.deepEqual(nameAndAddress(listed), upAddresses(fixture.ns));
    assert.ok(!listed.some((a) => a.address.startsWith('127.')), 'loopback left out');
  });

  test('it is the state that counts: the down interface once up is listed, the tun once down is not', () => {
    ip('-n', fixture.ns, 'link', 'set', 'x0', 'up');
    ip('-n', fixture.ns, 'link', 'set', 't0', 'down');
    try {
      const listed = probeIn(fixture.ns, [linuxAddressProbe]);
      assert.deepEqual(listed.filter((a) => ['x0', 't0'].includes(a.name)), [{ name: 'x0', address: '10.219.6.1', kind: 'virtual' }]);
      assert.deepEqual(nameAndAddress(listed), upAddresses(fixture.ns));
    } finally {
      ip('-n', fixture.ns, 'link', 'set', 'x0', 'down');
      ip('-n', fixture.ns, 'link', 'set', 't0', 'up');
    }
  });
});
