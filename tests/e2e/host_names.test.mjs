// The names the API answers to: this PC's own (IP literals, localhost, a dotless name and
// the suffixes of mDNS and of home routers), never a name another web site could own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startQuillmere, request } from '../lib/quillmere.mjs';

test('the API answers the names a home network gives the PC and refuses public ones', async () => {
  const q = await startQuillmere();
  try {
    const p = q.port;
    const cases = [
      [`127.0.0.1:${p}`, 200], ['mypc', 200], [`mypc.local:${p}`, 200],
      [`mypc.lan:${p}`, 200], ['mypc.home', 200], [`MyPC.Home.Arpa:${p}`, 200], ['mypc.internal', 200],
      ['evil.example', 421], ['mypc.lan.evil.example', 421], ['home.arpa', 421], ['.lan', 421],
      ['mypc.homes', 421], ['mypc.co.uk', 421], ['mypc.internal.evil.example', 421],
    ];
    const got = [];
    for (const [host] of cases) {
      got.push([host, (await request(p, { path: '/api/items', host, headers: { 'X-Pin': q.pin() } })).status]);
    }
    assert.deepEqual(got, cases);
  } finally {
    await q.stop();
  }
});
