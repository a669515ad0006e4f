// Load on the real program: phones polling the progress view, writers saving changes
// back to back, and connections that drip their headers. Shared by the end-to-end
// suites, which check errors and losses, and by the benchmarks, which also print timings.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
import { sleep, processUsage, connectionsHeld } from './quillmere.mjs';

export const keepAliveAgent = () => new http.Agent({ keepAlive: true, maxSockets: 1 });

// One request; resolves with { status, text, ms } and rejects on a connection failure or
// when no answer has come within `timeout` ms.
export function call(port, agent, method, p, { pin = '', body, timeout = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const req = http.request({ host: '127.0.0.1', port, method, path: p, agent, timeout, headers: { 'X-Pin': pin } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString(), ms: performance.now() - started }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer to ${method} ${p} within ${timeout} ms`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export function percentile(xs, p) {
  const s = Float64Array.from(xs).sort();
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
}

export function latencyLine(name, xs) {
  if (!xs.length) return `${name}: no answers`;
  let max = 0;
  for (const x of xs) max = Math.max(max, x);
  return `${name}: ${xs.length} answers, p50 ${percentile(xs, 0.5).toFixed(2)} ms, p99 ${percentile(xs, 0.99).toFixed(2)} ms, max ${max.toFixed(2)} ms`;
}

// --- File handles --------------------------------------------------------------------

// How many TCP connections to its port `port` the process holds.
export const heldConnections = (pid, port) => connectionsHeld(pid, port);

// The program's handle count once every I/O thread has served a connection (each makes
// its poller and timer handles at its first) and the program has closed those connections.
export async function handleBaseline(port, pid) {
  for (let i = 0; i < 8; i++) await call(port, false, 'GET', '/ping');
  for (const end = Date.now() + 30000; heldConnections(pid, port) > 0 && Date.now() < end;) await sleep(20);
  return handlesSettle(pid, undefined);
}

// Waits up to `ms` for the handle count to hold still for a moment and, when `figure` is
// given, to be back at it; resolves with the last count seen. The wait ends as soon as
// that is so: `ms` only bounds a run in which it never is.
export async function handlesSettle(pid, figure, ms = 30000) {
  const end = Date.now() + ms;
  let last = processUsage(pid).handles;
  let steady = 0;
  while (Date.now() < end && (steady < 5 || (figure !== undefined && last !== figure))) {
    await sleep(50);
    const n = processUsage(pid).handles;
    steady = n === last ? steady + 1 : 0;
    last = n;
  }
  return last;
}

// The soft limit on open files of a process ('self' for this one).
export function openFileLimit(pid) {
  return Number(readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+(\d+)/m)[1]);
}

// --- Pollers -------------------------------------------------------------------------

// `count` keep-alive clients, each asking for the view every `periodMs`, started spread
// over the period as phones are. Every answer must be a 200 with a view whose rev never
// goes back on the same client. Runs until `running()` is false; resolves with
// { latencies, errors: [text], backwards, quiet (clients that never got an answer) }.
export async function poll({ port, pin, count, periodMs = 200, running }) {
  const latencies = [];
  const errors = [];
  let backwards = 0;
  let quiet = 0;
  await Promise.all(Array.from({ length: count }, async (_, k) => {
    const agent = keepAliveAgent();
    let lastRev = -Infinity;
    let answers = 0;
    await sleep((k * periodMs) / count);
    while (running()) {
      const next = performance.now() + periodMs;
      try {
        const r = await call(port, agent, 'GET', '/api/progress', { pin });
        if (r.status !== 200) throw new Error(`poll answered ${r.status}: ${r.text}`);
        const { rev } = JSON.parse(r.text);
        if (rev < lastRev) backwards++;
        lastRev = rev;
        answers++;
        latencies.push(r.ms);
      } catch (e) {
        errors.push(e.message);
      }
      await sleep(Math.max(0, next - performance.now()));
    }
    if (!answers) quiet++;
    agent.destroy();
  }));
  return { latencies, errors, backwards, quiet };
}

// The same pollers spread over `threads` worker threads, so that one event loop handling
// all of them neither limits the load nor adds its own queueing to the timings.
export async function pollInThreads({ threads, count, seconds, ...rest }) {
  const shares = Array.from({ length: threads }, (_, t) => Math.floor(count / threads) + (t < count % threads ? 1 : 0));
  const results = await Promise.all(shares.filter((n) => n > 0).map((n) => new Promise((resolve, reject) => {
    const w = new Worker(new URL('./poll_worker.mjs', import.meta.url), { workerData: { ...rest, count: n, seconds } });
    w.once('message', resolve);
    w.once('error', reject);
    w.once('exit', (code) => { if (code !== 0) reject(new Error(`poll worker ended with ${code}`)); });
  })));
  return {
    latencies: results.flatMap((r) => Array.from(r.latencies)),
    errors: results.flatMap((r) => r.errors),
    backwards: results.reduce((n, r) => n + r.backwards, 0),
    quiet: results.reduce((n, r) => n + r.quiet, 0),
  };
}

// --- Writers -------------------------------------------------------------------------

// Step keys ("<source>/<step>") of an item's routes, from the list /api/items gives.
export const stepsOf = (list, item) => item.routes.flatMap((r) => list.sources[r.source].steps.map((s) => `${r.source}/${s.id}`));

// A writer's round of changes to its own item: every kind of change, including ones that
// leave the item without an entry, so that removals are saved under load too.
function changesFor(item, [a, b]) {
  return [
    { id: item.id, state: 'chasing' },
    { id: item.id, step: a, done: true },
    { id: item.id, state: 'obtained' },
    { id: item.id, step: b, done: true },
    { id: item.id, step: a, done: false },
    { id: item.id, state: '' },
    { id: item.id, step: b, done: false },
  ];
}

// The item's entry as the view and the file hold it after `change`, from `entry` before.
function applied(entry, change) {
  const state = 'state' in change ? change.state : (entry?.state ?? '');
  const steps = new Set(Object.keys(entry?.steps ?? {}));
  if ('step' in change) { if (change.done) steps.add(change.step); else steps.delete(change.step); }
  if (!state && !steps.size) return undefined;
  const out = {};
  if (state) out.state = state;
  if (steps.size) out.steps = Object.fromEntries([...steps].sort().map((s) => [s, true]));
  return out;
}

// The same entry, apart from when it was obtained: the program dates an item as it turns
// "obtained" (an integer) and drops the date when it turns anything else.
const undatedEntry = (e) => {
  if (!e) return e;
  const { obtainedAt, ...rest } = e;
  return rest;
};
const sameEntry = (x, y) => (!x || (x.state === 'obtained') === Number.isInteger(x.obtainedAt)) &&
  JSON.stringify(undatedEntry(x)) === JSON.stringify(undatedEntry(y));

// One writer saving changes to `item` back to back until `running()` is false. Each
// 200 must answer a view in which the item is exactly as the writer's changes leave it.
// Resolves with { id, expected (the entry after the last answered change), revs,
// latencies, errors: [text], wrongViews }.
export async function write({ port, pin, list, item, running }) {
  const agent = keepAliveAgent();
  const changes = changesFor(item, stepsOf(list, item));
  const result = { id: String(item.id), expected: undefined, revs: [], latencies: [], errors: [], wrongViews: 0 };
  for (let i = 0; running(); i++) {
    const change = changes[i % changes.length];
    try {
      const r = await call(port, agent, 'POST', '/api/progress', { pin, body: JSON.stringify(change) });
      if (r.status !== 200) throw new Error(`change answered ${r.status}: ${r.text}`);
      const view = JSON.parse(r.text);
      result.expected = applied(result.expected, change);
      if (!sameEntry(view.items[result.id], result.expected)) result.wrongViews++;
      result.revs.push(view.rev);
      result.latencies.push(r.ms);
    } catch (e) {
      result.errors.push(e.message);
      // The change may or may not have been saved; both are allowed, so go on from
      // whatever the program now holds rather than count a loss that was none.
      try {
        const r = await call(port, agent, 'GET', '/api/progress', { pin });
        result.expected = JSON.parse(r.text).items[result.id];
      } catch (e2) {
        result.errors.push(e2.message);
      }
    }
  }
  agent.destroy();
  return result;
}

// The writers whose last answered change is not what `file` (progress.json, decoded)
// holds for their item.
export function lostChanges(writers, file) {
  return writers.filter((w) => !sameEntry(file[w.id], w.expected))
    .map((w) => ({ id: w.id, expected: w.expected, inFile: file[w.id] }));
}

// --- Slow clients --------------------------------------------------------------------

// Opens a connection that sends `text` one byte every `gapMs`. `closed` resolves once the
// server has closed it, with the seconds from the first byte to the close, the Date.now()
// of the close, what was answered and how many bytes went out; `opened` resolves once
// the first byte is out.
export function drip(port, text, { gapMs = 1000, giveUpMs = 60000 } = {}) {
  let markOpen;
  const opened = new Promise((r) => { markOpen = r; });
  const closed = new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let answer = '';
    let started = 0;
    let i = 0;
    let timer;
    const next = () => {
      if (i >= text.length || sock.destroyed) return;
      sock.write(text[i++]);
      timer = setTimeout(next, gapMs);
    };
    const giveUp = setTimeout(() => { sock.destroy(); reject(new Error(`a dripping connection was still open after ${giveUpMs} ms`)); }, giveUpMs);
    sock.on('connect', () => { started = Date.now(); next(); markOpen(); });
    sock.on('data', (d) => { answer += d; });
    sock.on('error', () => {});
    sock.on('close', () => {
      clearTimeout(timer);
      clearTimeout(giveUp);
      markOpen();
      resolve({ seconds: started ? (Date.now() - started) / 1000 : 0, at: Date.now(), connected: started > 0, answer, sent: i });
    });
  });
  return { opened, closed };
}

// A request head far longer than the header deadline lets a one-byte-a-second client send.
export const slowHead = (port) => `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Padding: ${'a'.repeat(60)}\r\n\r\n`;

// A client asking for /ping every `periodMs` until `running()` is false, on one kept-alive
// connection or, with `fresh`, on a new connection each time (which also needs the
// server to go on accepting). Resolves with { latencies, answeredAt (Date.now() of each
// answer), errors: [text] }; `onAnswer` is told each answer's Date.now() as it comes.
export async function ping({ port, periodMs, running, fresh = false, timeout = 15000, onAnswer }) {
  const agent = fresh ? false : keepAliveAgent();
  const latencies = [];
  const answeredAt = [];
  const errors = [];
  while (running()) {
    const next = performance.now() + periodMs;
    try {
      const r = await call(port, agent, 'GET', '/ping', { timeout });
      if (r.status !== 200 || r.text !== 'quillmere') throw new Error(`/ping answered ${r.status}: ${r.text}`);
      latencies.push(r.ms);
      answeredAt.push(Date.now());
      onAnswer?.(answeredAt.at(-1));
    } catch (e) {
      errors.push(e.message);
    }
    await sleep(Math.max(0, next - performance.now()));
  }
  if (agent) agent.destroy();
  return { latencies, answeredAt, errors };
}
