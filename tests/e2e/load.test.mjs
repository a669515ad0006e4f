// A household's worth of phones and more: 300 kept-alive clients polling the progress
// view every 200 ms while 8 writers save changes back to back. Nothing may fail and no
// answered change may be missing from progress.json. Timings are the benchmark's job
// (bench/poll_load.mjs), not this suite's.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere } from '../lib/quillmere.mjs';
import { call, pollInThreads, write, lostChanges, handleBaseline, handlesSettle } from '../lib/load.mjs';

const seconds = 10;
const pollers = 300;
const writers = 8;

describe(`${pollers} pollers and ${writers} writers for ${seconds} s`, () => {
  let q, handlesAtStart, revAtStart, polls, saves, file, viewAfter, handlesAfter;
  before(async () => {
    q = await startQuillmere();
    const pin = q.pin();
    const list = JSON.parse((await call(q.port, false, 'GET', '/api/items', { pin })).text);
    revAtStart = JSON.parse((await call(q.port, false, 'GET', '/api/progress', { pin })).text).rev;
    handlesAtStart = await handleBaseline(q.port, q.child.pid);

    const end = Date.now() + seconds * 1000;
    const running = () => Date.now() < end;
    [polls, ...saves] = await Promise.all([
      pollInThreads({ threads: 2, port: q.port, pin, count: pollers, seconds }),
      ...list.items.slice(0, writers).map((item) => write({ port: q.port, pin, list, item, running })),
    ]);
    file = JSON.parse(readFileSync(path.join(q.dataDir, 'progress.json'), 'utf8'));
    viewAfter = JSON.parse((await call(q.port, false, 'GET', '/api/progress', { pin })).text);
    handlesAfter = await handlesSettle(q.child.pid, handlesAtStart);
  });
  after(() => q?.stop());

  test('every poll and every change is answered 200, by every client', () => {
    assert.deepEqual(polls.errors.slice(0, 5), [], `${polls.errors.length} polls failed`);
    assert.deepEqual(saves.flatMap((w) => w.errors).slice(0, 5), [], 'changes failed');
    assert.equal(polls.quiet, 0, 'pollers that never got an answer');
    for (const w of saves) assert.ok(w.revs.length > 0, `the writer of item ${w.id} saved nothing`);
  });

  test('the last answered change of every writer is in progress.json, and nothing else is', () => {
    assert.deepEqual(lostChanges(saves, file), []);
    assert.deepEqual(Object.keys(file).sort(), saves.filter((w) => w.expected).map((w) => w.id).sort());
    assert.deepEqual(viewAfter.items, file);
  });

  test('each change answers the view it made, under a rev of its own, and polls never go back', () => {
    assert.equal(saves.reduce((n, w) => n + w.wrongViews, 0), 0, 'answers that do not show their own change');
    const revs = saves.flatMap((w) => w.revs);
    assert.equal(new Set(revs).size, revs.length, 'two answered changes share a rev');
    for (const w of saves) assert.ok(w.revs.every((r, i) => i === 0 || r > w.revs[i - 1]), `revs of item ${w.id} go back`);
    // One step of rev per saved change: none was saved twice or dropped after its answer.
    assert.equal(viewAfter.rev, revAtStart + revs.length);
    assert.equal(polls.backwards, 0, 'a client saw an older rev after a newer one');
  });

  test('once the clients have gone, the program holds as many handles as before', () => {
    assert.equal(handlesAfter, handlesAtStart);
  });
});
