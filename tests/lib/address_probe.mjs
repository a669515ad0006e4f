// tests/tools/address_probe (either build's) run inside a network namespace that holds one
// interface of each kind that Linux can make without hardware.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { root } from './quillmere.mjs';
import { ip, addNamespace, removeNamespace } from './netns.mjs';

export const linuxAddressProbe = process.env.ADDRESS_PROBE ?? path.join(root, 'build/address_probe');
export const windowsAddressProbe = process.env.ADDRESS_PROBE_WIN ?? path.join(root, 'build-windows/address_probe.exe');

// Runs a command in the namespace and reads the probe's lines, "NAME ADDRESS KIND" (a
// Windows name may hold spaces), as { name, address, kind }.
export function probeIn(ns, command, { env = process.env } = {}) {
  const r = spawnSync('ip', ['netns', 'exec', ns, ...command], { env, encoding: 'utf8', timeout: 120000 });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`${command.join(' ')} exited ${r.status ?? r.signal}: ${r.stderr}`);
  return r.stdout.split(/\r?\n/).filter((l) => l !== '').map((line) => {
    const m = line.match(/^(.+) (\d+\.\d+\.\d+\.\d+) (\w+)$/);
    if (!m) throw new Error(`not a probe line: ${JSON.stringify(line)}`);
    return { name: m[1], address: m[2], kind: m[3] };
  });
}

// Every IPv4 address of an interface that is up, but loopback's, as iproute2 lists them in
// the namespace: { name (the interface, not the label), address }.
export function upAddresses(ns) {
  const r = spawnSync('ip', ['-n', ns, '-4', '-o', 'addr', 'show', 'up'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ip addr: ${r.stderr}`);
  return r.stdout.split(/\r?\n/).map((l) => l.match(/^\d+:\s+(\S+)\s+inet (\d+\.\d+\.\d+\.\d+)\//))
    .filter((m) => m && m[1] !== 'lo').map((m) => ({ name: m[1], address: m[2] }));
}

// A namespace with, each on its own private /24 of 10.219.0.0/16:
//   d0  a dummy (an ifb where the kernel has no dummy driver: the same entries in sysfs)
//   t0  a tun with no program attached (up, with no carrier)
//   p0  a tap, as a VPN in Ethernet mode has
//   v0  one end of a veth pair, v1 the other; with `labelled`, a second address under
//       the label "v0:2"
//   b0  a bridge whose one port is v1 (docker0, virbr0)
//   x0  the same as d0, left down
// `interfaces` lists every address, the down one too, with the kind Linux shows.
export function addressNamespace({ labelled = true } = {}) {
  const ns = `qm-addr-${process.pid}`;
  // What a killed run left behind, this process id's own included.
  for (const m of spawnSync('ip', ['netns', 'list'], { encoding: 'utf8' }).stdout?.matchAll(/^qm-addr-(\d+)\b/gm) ?? []) {
    if (Number(m[1]) === process.pid || !existsSync(`/proc/${m[1]}`)) removeNamespace(m[0]);
  }
  addNamespace(ns);
  try {
    const n = (...args) => ip('-n', ns, ...args);
    const interfaces = [];
    const address = (dev, addr, kind, { up = true, label } = {}) => {
      n('addr', 'add', `${addr}/24`, 'dev', dev, ...(label ? ['label', label] : []));
      interfaces.push({ name: dev, address: addr, kind, up });
    };
    const dummyKind = (() => {
      try { n('link', 'add', 'd0', 'type', 'dummy'); return 'dummy'; } catch { n('link', 'add', 'd0', 'type', 'ifb'); return 'ifb'; }
    })();
    n('link', 'add', 'x0', 'type', dummyKind);
    n('tuntap', 'add', 'mode', 'tun', 'name', 't0');
    n('tuntap', 'add', 'mode', 'tap', 'name', 'p0');
    n('link', 'add', 'v0', 'type', 'veth', 'peer', 'name', 'v1');
    n('link', 'add', 'b0', 'type', 'bridge');
    n('link', 'set', 'v1', 'master', 'b0');

    address('d0', '10.219.1.1', 'virtual');
    address('t0', '10.219.2.1', 'tunnel');
    address('p0', '10.219.3.1', 'tunnel');
    address('v0', '10.219.4.1', 'virtual');
    if (labelled) address('v0', '10.219.4.2', 'virtual', { label: 'v0:2' });
    address('b0', '10.219.5.1', 'virtual');
    address('x0', '10.219.6.1', 'virtual', { up: false });
    for (const dev of ['lo', 'd0', 't0', 'p0', 'v0', 'v1', 'b0']) n('link', 'set', dev, 'up');
    return { ns, dummyKind, interfaces, remove: () => removeNamespace(ns) };
  } catch (e) {
    removeNamespace(ns);
    throw e;
  }
}
