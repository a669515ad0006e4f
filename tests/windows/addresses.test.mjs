// The Windows build's address list (GetAdaptersAddresses, GetIfEntry2) through
// address_probe.exe under Wine, in a network namespace whose interfaces are known.
//
// What Wine 8 gives there: an adapter per Linux interface, its friendly name the Linux
// name; the Ethernet-framed ones (dummy or ifb, tap, veth, bridge) as IfType 6 and every
// one of them marked a hardware interface, so "ethernet"; a tun as IfType 1 (other), so
// "other"; OperStatus up for an interface that is up even with no carrier (the tun), down
// for one that is down; loopback as IfType 24. Wine cannot know a VPN or a virtual
// machine's adapter from a card, so no test here expects "tunnel" or "virtual". It also
// leaves out an address added under a label, which Windows has no notion of, so the
// namespace has none.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ensurePrefix, stopWine, wineEnv } from '../lib/wine.mjs';
import { addressNamespace, probeIn, windowsAddressProbe } from '../lib/address_probe.mjs';

const byAddress = (list) => [...list].sort((a, b) => a.address.localeCompare(b.address));
// What the probe makes of what Wine says about each of the namespace's interfaces.
const wineKinds = { d0: 'ethernet', t0: 'other', p0: 'ethernet', v0: 'ethernet', b0: 'ethernet' };

describe('address_probe.exe (GetAdaptersAddresses)', () => {
  let fixture;
  before(() => {
    ensurePrefix();
    fixture = addressNamespace({ labelled: false });
  });
  after(() => {
    stopWine(); // its services saw the namespace: none of them may outlive it
    fixture.remove();
  });

  test('lists every address of an up adapter once under its name, not loopback nor a down one, and makes Ethernet of the hardware flag', () => {
    // Wine's services ask the system for the adapters: started anew, inside the namespace.
    stopWine();
    const listed = probeIn(fixture.ns, ['wine', windowsAddressProbe], { env: wineEnv() });
    const want = fixture.interfaces.filter((i) => i.up)
      .map(({ name, address }) => ({ name, address, kind: wineKinds[name] }));
    assert.deepEqual(byAddress(listed), byAddress(want));
  });
});
