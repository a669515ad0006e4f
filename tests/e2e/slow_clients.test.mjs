// 300 connections dripping their headers one byte a second, with the program held to
// the usual per-process limit of 1,024 file handles: other clients are still answered,
// every slow connection is closed by the 10 s header deadline, and the program's handles
// come back to their start figure. Timings are the benchmark's job (bench/slow_clients.mjs).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startQuillmere, processUsage, sleep } from '../lib/quillmere.mjs';
import { drip, slowHead, ping, handleBaseline, handlesSettle, openFileLimit } from '../lib/load.mjs';

const slow = 300;

describe(`${slow} connections dripping their headers`, () => {
  let q, handlesAtStart, handlesHeld, allOpen, closes, pings, freshPings, handlesAfter;
  before(async () => {
    const own = openFileLimit('self');
    assert.ok(own > slow + 100, `this process may open only ${own} files; raise ulimit -n`);
    q = await startQuillmere();
    execFileSync('prlimit', ['--pid', String(q.child.pid), '--nofile=1024:1024']);
    assert.equal(openFileLimit(q.child.pid), 1024);
    handlesAtStart = await handleBaseline(q.port, q.child.pid);

    const drips = Array.from({ length: slow }, () => drip(q.port, slowHead(q.port)));
    await Promise.all(drips.map((d) => d.opened));
    allOpen = Date.now();
    let open = true, lastClose = Infinity;
    const running = () => open;
    // Answers to each client after the last slow connection was closed.
    const afterCloses = [0, 0];
    const counted = (k) => (at) => { if (at > lastClose) afterCloses[k]++; };
    const pinging = [ping({ port: q.port, periodMs: 100, running, onAnswer: counted(0) }),
      ping({ port: q.port, periodMs: 250, running, fresh: true, onAnswer: counted(1) })];
    // The most handles held once every slow connection has been accepted, or at the
    // first close, after which the figure can only fall.
    let closing = false;
    Promise.race(drips.map((d) => d.closed)).then(() => { closing = true; });
    handlesHeld = 0;
    while (!closing && handlesHeld < handlesAtStart + slow) {
      handlesHeld = Math.max(handlesHeld, processUsage(q.child.pid).handles);
      await sleep(50);
    }
    closes = await Promise.all(drips.map((d) => d.closed));
    lastClose = Math.max(...closes.map((c) => c.at));
    // Both clients are answered after the deadline has closed the slow connections.
    const deadline = Date.now() + 30000;
    while (afterCloses.some((n) => n < 2) && Date.now() < deadline) await sleep(50);
    open = false;
    [pings, freshPings] = await Promise.all(pinging);
    handlesAfter = await handlesSettle(q.child.pid, handlesAtStart);
  });
  after(() => q?.stop());

  test('a normal client is answered throughout, on a kept-alive and on new connections', () => {
    assert.deepEqual(pings.errors.slice(0, 5), [], `${pings.errors.length} pings failed`);
    assert.deepEqual(freshPings.errors.slice(0, 5), [], `${freshPings.errors.length} pings on new connections failed`);
    const lastClose = Math.max(...closes.map((c) => c.at));
    for (const p of [pings, freshPings]) assert.ok(p.answeredAt.some((t) => t > lastClose), 'no answer after the slow connections were closed');
    // Answered while all the slow connections were held, late in their ten seconds.
    const firstClose = Math.min(...closes.map((c) => c.at));
    for (const p of [pings, freshPings]) {
      const held = p.answeredAt.filter((t) => t > allOpen + 5000 && t < firstClose);
      assert.ok(held.length > 0, `none of ${p.answeredAt.length} answers came 5 s after the slow connections opened, before the first was closed`);
    }
  });

  test('every slow connection is closed by the header deadline, counted from its first byte', () => {
    const head = slowHead(q.port).length;
    const early = closes.filter((c) => !c.connected || c.seconds < 9.5);
    const late = closes.filter((c) => c.seconds >= 12);
    assert.deepEqual(early.slice(0, 3), [], `${early.length} closed before the deadline or never connected`);
    assert.deepEqual(late.slice(0, 3), [], `${late.length} closed long after the deadline`);
    assert.ok(closes.every((c) => c.sent < head), 'a slow connection finished its request');
  });

  test('the program held the slow connections, and its handles are back to their start figure', () => {
    assert.ok(handlesHeld >= handlesAtStart + slow, `${handlesHeld} handles with ${slow} slow connections, ${handlesAtStart} at start`);
    assert.equal(handlesAfter, handlesAtStart);
  });
});
