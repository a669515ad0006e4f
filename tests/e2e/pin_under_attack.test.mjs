// The PIN while a LAN device guesses from many /64s of one /48, against the real program
// in a network namespace: the guessing keeps the shared budget spent, yet a phone that
// never paired gets in with the right PIN at its first try, before and after a new PIN;
// and "Make a new PIN" pressed several times at once leaves pin.txt holding the PIN in use.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, tempDir, waitFor } from '../lib/quillmere.mjs';
import { ip, addNamespace, removeNamespace, requestFrom, startInNamespace } from '../lib/netns.mjs';
import { guesserAddress, startGuesser } from '../lib/guesser.mjs';

const nets = 100;
// Two phones outside the guesser's /48 that never sent the PIN before the guessing.
const phone = '2001:db8:ffff::1';
const secondPhone = '2001:db8:fffe::1';
const ATTACK = /Wrong PINs are being tried from many addresses: (\d+) in the last hour\./;

describe('a right PIN while wrong ones come from a whole /48', () => {
  const ns = `qm-attack-${process.pid}`;
  let child, guesser;

  before(() => {
    addNamespace(ns);
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    const cmds = [phone, secondPhone, ...Array.from({ length: nets }, (_, n) => guesserAddress(n))]
      .map((a) => `addr add ${a}/128 dev lo nodad`);
    execFileSync('ip', ['-n', ns, '-batch', '-'], { input: cmds.join('\n') + '\n' });
  });
  after(() => {
    guesser?.kill();
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    removeNamespace(ns);
  });

  test('gets in at the first try, before and after a new PIN, while the guessing stays bounded', async () => {
    let port, dataDir;
    ({ child, port, dataDir } = await startInNamespace(ns));
    const pinNow = () => readFileSync(path.join(dataDir, 'pin.txt'), 'utf8').trim();
    const pc = (p, opts = {}) => requestFrom(ns, port, { path: p, address: '127.0.0.1', host: `127.0.0.1:${port}`, ...opts });
    const from = (source, sent) => requestFrom(ns, port, {
      path: '/api/progress', address: '::1', host: `[::1]:${port}`, localAddress: source, headers: { 'X-Pin': sent },
    }).status;
    const oldPin = pinNow();
    const wrong = oldPin === '000000' ? '111111' : '000000';

    guesser = startGuesser(ns, port, { nets, wrong });
    // The pairing page says so once the guessing has spent the shared budget.
    const status = await waitFor('the guessing to be shown', () => {
      const s = JSON.parse(pc('/connect/phones').text);
      return s.guessing > 0 && s;
    });
    assert.ok(status.guessing >= 60, JSON.stringify(status));
    assert.match(pc('/connect').text, ATTACK);
    assert.equal(from(guesserAddress(7), oldPin), 429, 'the guessing network is not even compared');

    assert.equal(from(phone, oldPin), 200, 'a phone that never paired, at its first try');
    assert.equal(pc('/api/progress', { headers: { 'X-Pin': oldPin } }).status, 200, 'the PC itself');

    const made = pc('/connect/pin', { method: 'POST', headers: { Origin: `http://127.0.0.1:${port}` } });
    assert.equal(made.status, 303, made.text);
    const newPin = pinNow();
    assert.notEqual(newPin, oldPin);
    assert.equal(from(guesserAddress(8), newPin), 429, 'the new PIN gave the guessers no fresh budget');
    assert.equal(from(secondPhone, newPin), 200, 'another phone that never paired, at its first try');
    assert.equal(from(phone, newPin), 200, 'the phone pairs again at its first try');
    assert.equal(from(phone, oldPin), 401, 'the old PIN is gone');
    assert.equal(pc('/api/progress', { headers: { 'X-Pin': newPin } }).status, 200, 'the PC itself');
    assert.match(pc('/connect').text, ATTACK, 'still shown while the guessing goes on');

    const counts = await guesser.stop();
    guesser = undefined;
    assert.ok(counts[429] > counts[401] * 10, `most guesses are refused unchecked: ${JSON.stringify(counts)}`);
    assert.ok(counts[401] <= 80, `a few dozen wrong PINs are compared: ${JSON.stringify(counts)}`);
    assert.equal(counts.error, undefined, JSON.stringify(counts));
  });
});

describe('"Make a new PIN" pressed four times at once', () => {
  test('leaves pin.txt holding the PIN in use, and every answer says it was made, also after a restart', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir });
    const progressWith = async (pin) => (await q.get('/api/progress', { headers: { 'X-Pin': pin } })).status;
    try {
      for (let round = 0; round < 5; round++) {
        const answers = await Promise.all(Array.from({ length: 4 }, () =>
          q.get('/connect/pin', { method: 'POST', headers: { Origin: `http://127.0.0.1:${q.port}` } })));
        for (const a of answers) assert.equal(a.status, 303, `round ${round}: ${a.text}`);
        const saved = q.pin();
        assert.equal(await progressWith(saved), 200, `round ${round}: pin.txt holds the PIN in use`);
        assert.ok((await q.get('/connect')).text.includes(`<code>${saved}</code>`), `round ${round}`);
      }
      assert.ok(!q.log().includes('could not save a new PIN'), q.log());
    } finally {
      await q.stop();
    }
    q = await startQuillmere({ dataDir });
    try {
      assert.equal(await progressWith(q.pin()), 200, 'after a restart');
    } finally {
      await q.stop();
    }
  });
});
