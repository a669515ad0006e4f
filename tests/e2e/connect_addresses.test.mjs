// The pairing page on a PC with several networks: every other private address with its
// kind, link and code, and the main code kept off a VPN when a real network exists.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, tempDir } from '../lib/quillmere.mjs';
import { ip, requestFrom, startInNamespace } from '../lib/netns.mjs';
import { addressNamespace } from '../lib/address_probe.mjs';
import { screenshotHtml } from '../lib/browser.mjs';

function decodeQr(png) {
  const dir = tempDir('quillmere-qr-');
  const file = path.join(dir, 'code.png');
  try {
    writeFileSync(file, png);
    const r = spawnSync('zbarimg', ['--raw', '-q', '--nodbus', '-Sbinary', file]);
    assert.equal(r.status, 0, `zbarimg found no code: ${r.stderr}`);
    return r.stdout.toString('utf8');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const codeOf = (img) => decodeQr(Buffer.from(img.match(/src="data:image\/png;base64,([^"]+)"/)[1], 'base64'));

// A made-up sysfs tree in which v0 is a card with a driver, as no interface made in a
// namespace can be; the others are described as the kernel describes them.
function fakeSysfs() {
  const dir = tempDir('quillmere-sysfs-');
  const link = (name, { type, tun = false, device = false }) => {
    mkdirSync(path.join(dir, name));
    writeFileSync(path.join(dir, name, 'type'), `${type}\n`);
    if (tun) writeFileSync(path.join(dir, name, 'tun_flags'), '0x1001\n');
    if (device) mkdirSync(path.join(dir, name, 'device'));
  };
  link('v0', { type: 1, device: true });
  link('t0', { type: 65534, tun: true });
  link('p0', { type: 1, tun: true });
  link('d0', { type: 1 });
  link('b0', { type: 1 });
  return dir;
}

describe('the pairing page on a PC with several networks', () => {
  let net, q, sysfs;
  before(async () => {
    net = addressNamespace({ labelled: false });
    // The route towards the home network goes through the VPN, as a full-tunnel VPN sets it.
    ip('-n', net.ns, 'route', 'add', 'default', 'dev', 't0');
    sysfs = fakeSysfs();
    q = await startInNamespace(net.ns, { env: { QUILLMERE_SYSFS_NET: sysfs } });
  });
  after(async () => {
    q?.child.kill('SIGKILL');
    await q?.exited;
    net?.remove();
    if (sysfs) rmSync(sysfs, { recursive: true, force: true });
  });

  test('lists every other address with its kind, keeps the code off the VPN, and every code opens its link', async () => {
    const r = requestFrom(net.ns, q.port, { path: '/connect', host: `127.0.0.1:${q.port}` });
    assert.equal(r.status, 200);
    const pin = readFileSync(path.join(q.dataDir, 'pin.txt'), 'utf8');
    const html = r.text;
    const main = html.split('\n').find((l) => l.startsWith('<img alt="QR code that opens the phone page"'));
    assert.equal(codeOf(main), `http://10.219.4.1:${q.port}/#pin=${pin}`);
    assert.ok(html.includes(`<code>http://10.219.4.1:${q.port}</code> on the phone`));
    assert.ok(html.includes('The code uses this PC&#39;s Ethernet address. The address 10.219.2.1 belongs to a VPN or tunnel'), html);
    assert.ok(html.indexOf('class="warn"') < html.indexOf('<h1>'));

    const listed = [...html.matchAll(/<li><b>([^<]+)<\/b> \(([^)]+)\): <a href="([^"]+)"><code>([^<]+)<\/code><\/a>( <span class="hard">\(a phone on the Wi-Fi rarely reaches this one\)<\/span>)?\n<details><summary>Show its code<\/summary>(<img [^>]+>)<\/details><\/li>/g)]
      .map(([, kind, name, href, shown, rarely, img]) => ({ kind, name, href, shown, code: codeOf(img), rarely: Boolean(rarely) }));
    const want = [
      ['virtual machine adapter', 'd0', '10.219.1.1'],
      ['VPN or tunnel', 't0', '10.219.2.1'],
      ['VPN or tunnel', 'p0', '10.219.3.1'],
      ['virtual machine adapter', 'b0', '10.219.5.1'],
    ].map(([kind, name, address]) => {
      const shown = `http://${address}:${q.port}`;
      // Each one a VPN or a virtual adapter, which a phone rarely reaches.
      return { kind, name, href: `${shown}/#pin=${pin}`, shown, code: `${shown}/#pin=${pin}`, rarely: true };
    });
    assert.deepEqual(listed, want);
    assert.ok(!html.includes('10.219.6.1'), 'the down interface is not offered');
    await screenshotHtml(html, 'connect-several-addresses');
  });
});

describe('the pairing page names what Windows says keeps phones out', () => {
  test('a Public network with the firewall on and no rule: the sentence and its setting at the top; unknown facts: nothing', async () => {
    const said = await startQuillmere({ env: { QUILLMERE_TEST_REACHABILITY: 'public=1,firewall=1,allowed=0' } });
    const unsure = await startQuillmere({ env: { QUILLMERE_TEST_REACHABILITY: 'public=1,allowed=0' } });
    try {
      const page = (await said.get('/connect')).text;
      const top = page.indexOf('<div class="diagnosis" role="alert">');
      assert.ok(top > 0 && top < page.indexOf('<h1>'), page);
      assert.ok(page.includes('Windows treats this network as Public, so its firewall keeps your phone from reaching Quillmere.'));
      assert.ok(page.includes('Network profile type: Private'));
      await screenshotHtml(page, 'connect-diagnosis');
      assert.ok(!(await unsure.get('/connect')).text.includes('class="diagnosis"'), 'a claim without knowing the firewall');
    } finally {
      await said.stop();
      await unsure.stop();
    }
  });
});

