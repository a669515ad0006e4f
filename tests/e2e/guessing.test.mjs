// PIN guessing from many networks at once, and other web sites' names, against the real
// program in a network namespace: the shared budget of wrong PINs runs out for every
// new address while a phone that paired before is still served.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root } from '../lib/quillmere.mjs';
import { ip, addNamespace, removeNamespace, requestFrom, startInNamespace } from '../lib/netns.mjs';

const nets = 100;
const phone = '2001:db8:ffff::1';

describe('guessing from 100 networks', () => {
  const ns = `qm-guess-${process.pid}`;
  let child;

  before(() => {
    addNamespace(ns);
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    const cmds = [phone, ...Array.from({ length: nets }, (_, n) => `2001:db8:48:${n.toString(16)}::1`)]
      .map((a) => `addr add ${a}/128 dev lo nodad`);
    execFileSync('ip', ['-n', ns, '-batch', '-'], { input: cmds.join('\n') + '\n' });
  });
  after(() => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    removeNamespace(ns);
  });

  test('hit the shared bound, while a phone that paired before gets 200', async () => {
    let port, dataDir;
    ({ child, port, dataDir } = await startInNamespace(ns));
    const pin = readFileSync(path.join(dataDir, 'pin.txt'), 'utf8').trim();
    const wrong = pin === '000000' ? '111111' : '000000';
    const from = (source, sent, host = `[::1]:${port}`) => requestFrom(ns, port, {
      path: '/api/progress', address: '::1', host, localAddress: source, headers: { 'X-Pin': sent },
    }).status;
    assert.equal(from(phone, pin), 200, 'the phone pairs');

    // One wrong PIN from each of the 100 /64s: no address comes near its own lock.
    const out = execFileSync('ip', ['netns', 'exec', ns, process.execPath, path.join(root, 'bench/guess_rotation.mjs'), String(port), '3'], {
      env: { ...process.env, QM_NETS: String(nets), QM_WRONG: wrong, QM_WORKERS: '4' }, encoding: 'utf8', timeout: 30000,
    });
    const { counts } = JSON.parse(out);
    assert.ok(counts[401] >= 40 && counts[401] <= 80, `a few dozen wrong PINs are compared: ${out}`);
    assert.ok(counts[429] > 0, `and the rest refused: ${out}`);
    assert.equal(counts.error, undefined, out);

    assert.equal(from('2001:db8:48:7::1', pin), 429, 'a guesser with the right PIN is not even compared');
    assert.equal(from(phone, pin), 200, 'the paired phone is still served');
    assert.equal(from(phone, pin, 'evil.example'), 421, 'another web site\'s name is refused');
    for (const host of [`[::1]:${port}`, 'localhost', 'mypc', `mypc.local:${port}`, `192.168.1.5:${port}`])
      assert.equal(from(phone, pin, host), 200, host);
  });
});
