// What the pairing page's diagnosis learns from Windows, through reach_probe.exe (the
// program's own look-up) under Wine: first from Wine itself, then from a stand-in Network
// List Manager and firewall registered inside the probe, since Wine's have no real answers.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, copyFileSync, mkdirSync, openSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root, tempDir } from '../lib/quillmere.mjs';
import { ensurePrefix, stopWine, wineEnv, windowsPathOf } from '../lib/wine.mjs';

const probeExe = path.join(root, 'build-windows/reach_probe.exe');
const probeDir = path.dirname(probeExe);
const port = 8787;

// The probe's lines as an object: { publicNetwork: 'unknown', ..., mean_us: '640' }. Its
// output goes through a file: Wine's own services, kept running by the one wineserver,
// would hold a pipe open after the probe has ended.
let outputFile;
function probe(args, env = {}) {
  const fd = openSync(outputFile, 'w');
  try {
    execFileSync('wine', [probeExe, ...args.map(String)], { env: wineEnv(env), stdio: ['ignore', fd, 'inherit'], timeout: 120000 });
  } finally {
    closeSync(fd);
  }
  const out = readFileSync(outputFile, 'utf8');
  return Object.fromEntries(out.trim().split(/\r?\n/).map((l) => l.split(' ')));
}
const facts = (r) => [r.publicNetwork, r.firewallOn, r.programAllowed];

// An IPv4 address of this machine's own network card, which Wine's adapters list too.
function hostAddress() {
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list ?? []) if (a.family === 'IPv4' && !a.internal) return a.address;
  return null;
}

describe('the diagnosis facts under Wine', () => {
  let dir;
  before(() => {
    ensurePrefix();
    // One wineserver for all the probe's runs, rather than one started for each.
    execFileSync('wineserver', ['-p'], { env: wineEnv(), stdio: 'ignore' });
    dir = tempDir('quillmere-reach-');
    outputFile = path.join(dir, 'probe-output.txt');
  });
  after(() => stopWine());

  test('Wine: a fixed "Public" for every network and no firewall answer, so nothing that the page could claim', (t) => {
    // Wine's Network List Manager answers every network's category as Public (its own fixed
    // answer), and its INetFwPolicy2 answers get_FirewallEnabled with E_NOTIMPL: the
    // firewall's state and its rules stay unknown, and the diagnosis needs both.
    const addresses = ['127.0.0.1', 'lan', hostAddress()].filter(Boolean);
    for (const address of addresses) {
      const r = probe([address, port, 5]);
      assert.deepEqual(facts(r), ['true', 'unknown', 'unknown'], `${address}: ${JSON.stringify(r)}`);
      t.diagnostic(`${r.address}: one look-up ${Math.round(r.mean_us / 1000)} ms on average, ${Math.round(r.slowest_us / 1000)} ms at most`);
    }
    // No adapter holds these: nothing is asked at all.
    for (const address of ['203.0.113.9', '192.0.2.256', '10.0.0', 'localhost']) {
      assert.deepEqual(facts(probe([address, port])), ['unknown', 'unknown', 'unknown'], `"${address}"`);
    }
  });

  test('stand-in answers: the category, the firewall and each kind of rule, every object released', (t) => {
    const self = windowsPathOf(probeExe);
    // Another spelling of the same file: upper case, through a variable, through a symbolic
    // link; and a copy of the probe in another folder, which is another program.
    const linked = path.join(dir, 'linked');
    symlinkSync(probeDir, linked);
    const copied = path.join(dir, 'copy');
    mkdirSync(copied);
    copyFileSync(probeExe, path.join(copied, 'reach_probe.exe'));
    const env = { QUILLMERE_PROBE_HOME: windowsPathOf(probeDir) };

    // [what, stand-in lines, port, [publicNetwork, firewallOn, programAllowed]]
    const rule = (rest) => `rule ${rest}`;
    const own = (profiles, extra = '') => rule(`on allow in ${profiles} 6 - * - ${self}${extra}`);
    const cases = [
      ['a private network, this program allowed', ['category private', 'firewall on', own(2)], port, ['false', 'true', 'true']],
      ['a private network without a rule', ['category private', 'firewall on'], port, ['false', 'true', 'false']],
      ['a private network, the firewall off', ['category private', 'firewall off'], port, ['false', 'false', 'unknown']],
      ['a public network, allowed on private only', ['category public', 'firewall on', own(2)], port, ['true', 'true', 'false']],
      ['a public network, allowed on every profile', ['category public', 'firewall on', own(0x7fffffff)], port, ['true', 'true', 'true']],
      ['a domain network: its administrator\'s', ['category domain', 'firewall on'], port, ['false', 'true', 'unknown']],
      ['no category', ['category fail', 'firewall on', own(2)], port, ['unknown', 'unknown', 'unknown']],
      ['no firewall state', ['category private', 'firewall fail', own(2)], port, ['false', 'unknown', 'unknown']],
      ['the path in upper case', ['category private', 'firewall on', rule(`on allow in 2 6 - * - ${self.toUpperCase()}`)], port, ['false', 'true', 'true']],
      ['the path through a variable', ['category private', 'firewall on', rule('on allow in 2 256 - * - %QUILLMERE_PROBE_HOME%\\reach_probe.exe')], port, ['false', 'true', 'true']],
      ['the path through a link to its folder', ['category private', 'firewall on', rule(`on allow in 2 6 - * - ${windowsPathOf(linked)}\\reach_probe.exe`)], port, ['false', 'true', 'true']],
      ['a copy elsewhere allowed, not this one', ['category private', 'firewall on', rule(`on allow in 2 6 - * - ${windowsPathOf(copied)}\\reach_probe.exe`)], port, ['false', 'true', 'false']],
      ['its rule disabled', ['category private', 'firewall on', rule(`off allow in 2 6 - * - ${self}`)], port, ['false', 'true', 'false']],
      ['its rule for UDP', ['category private', 'firewall on', rule(`on allow in 2 17 - * - ${self}`)], port, ['false', 'true', 'false']],
      ['its rule outbound', ['category private', 'firewall on', rule(`on allow out 2 6 - * - ${self}`)], port, ['false', 'true', 'false']],
      ['a rule for a service', ['category private', 'firewall on', rule(`on allow in 2 6 - * Svc ${self}`)], port, ['false', 'true', 'false']],
      ['every program on this port', ['category private', 'firewall on', rule('on allow in 2 6 8000-9000 * - -')], port, ['false', 'true', 'true']],
      ['every program on other ports', ['category private', 'firewall on', rule('on allow in 2 6 80,443 * - -')], port, ['false', 'true', 'false']],
      ['every program on a port list, port not given', ['category private', 'firewall on', rule('on allow in 2 6 8787 * - -')], 0, ['false', 'true', 'unknown']],
      ['its allow rule and its block rule', ['category private', 'firewall on', own(2), rule(`on block in 2 6 - * - ${self}`)], port, ['false', 'true', 'false']],
      ['its block rule for some remote addresses', ['category private', 'firewall on', own(2), rule(`on block in 2 6 - 10.0.0.9 - ${self}`)], port, ['false', 'true', 'true']],
      ['a block rule for every program on this port', ['category private', 'firewall on', own(2), rule('on block in 2 6 8787 * - -')], port, ['false', 'true', 'unknown']],
      ['inbound allowed by default', ['category private', 'firewall on', 'default allow'], port, ['false', 'true', 'true']],
      ['all incoming connections blocked', ['category private', 'firewall on', 'blockall yes', own(2)], port, ['false', 'true', 'unknown']],
      ['group policy in force', ['category private', 'firewall on', 'policy gp', own(2)], port, ['false', 'true', 'unknown']],
      // In the middle of a batch from the enumerator, with more rules after it.
      ['a rule that cannot be read', ['category private', 'firewall on', rule('on allow in 2 6 - * - !fail'), ...Array(20).fill(own(2))], port, ['false', 'true', 'unknown']],
    ];
    const filler = 300; // other programs' rules before the listed ones: several batches
    for (const [what, lines, p, want] of cases) {
      const standinFile = path.join(dir, 'standin.txt');
      writeFileSync(standinFile, [`filler ${filler}`, ...lines, ''].join('\n'));
      const times = 2;
      const r = probe(['lan', p, times, windowsPathOf(standinFile)], env);
      assert.deepEqual(facts(r), want, `${what}: ${JSON.stringify(r)}`);
      assert.equal(r.standin_live, '0', `${what}: every interface released`);
      // Every rule is read for an answer from the rules; none where the firewall is off or unknown.
      const listed = filler + lines.filter((l) => l.startsWith('rule')).length;
      if (want[1] === 'true' && want[2] !== 'unknown') assert.equal(Number(r.standin_rules), times * listed, what);
      if (want[1] !== 'true') assert.equal(r.standin_rules, '0', what);
    }

    // From a thread already in a single-threaded apartment: COM stays as it was, and works.
    const standinFile = path.join(dir, 'standin.txt');
    writeFileSync(standinFile, ['filler 2000', 'category public', 'firewall on', own(4), ''].join('\n'));
    for (const apartment of ['sta', 'mta']) {
      const r = probe(['lan', port, 3, windowsPathOf(standinFile), apartment], env);
      assert.deepEqual(facts(r), ['true', 'true', 'true'], apartment);
      assert.equal(r.standin_live, '0', apartment);
      t.diagnostic(`${apartment}, 2001 rules: ${Math.round(r.mean_us / 1000)} ms on average`);
    }
  });
});
