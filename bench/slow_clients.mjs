// A normal client's /ping latency with and without 300 connections dripping their
// headers one byte a second, against the real binary held to 1,024 file handles.
// Rounds alternate: first the unloaded figure, then the same client while the slow
// connections are held (from when all have sent their first byte until the header
// deadline begins to close them); the p99 ratio is taken per round and its median
// reported. Goal: the loaded p99 within 2 times the unloaded one.
//
//   node bench/slow_clients.mjs [--rounds 3] [--slow 300] [--period 10] [--binary build/quillmere]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    slow: { type: 'string', default: '300' },
    period: { type: 'string', default: '10' }, // ms between pings
    binary: { type: 'string' },
  },
});
if (opt.binary) process.env.QUILLMERE_BIN = path.resolve(opt.binary);
const { startQuillmere, linuxBinary, sleep, processUsage } = await import('../tests/lib/quillmere.mjs');
const { drip, slowHead, ping, percentile, latencyLine, openFileLimit, handleBaseline, handlesSettle } = await import('../tests/lib/load.mjs');

const slow = Number(opt.slow);
const periodMs = Number(opt.period);
if (openFileLimit('self') < slow + 100) throw new Error(`this process may open only ${openFileLimit('self')} files; raise ulimit -n`);

const q = await startQuillmere();
process.on('exit', () => q.child.kill('SIGKILL'));
execFileSync('prlimit', ['--pid', String(q.child.pid), '--nofile=1024:1024']);
const handlesAtStart = await handleBaseline(q.port, q.child.pid);

// Pings for `ms` on a kept-alive connection and on new connections, side by side.
async function measure(ms) {
  const end = Date.now() + ms;
  const running = () => Date.now() < end;
  const [kept, fresh] = await Promise.all([ping({ port: q.port, periodMs, running }), ping({ port: q.port, periodMs: periodMs * 5, running, fresh: true })]);
  return { kept, fresh };
}

const ratio = (loaded, unloaded) => percentile(loaded, 0.99) / percentile(unloaded, 0.99);
const ratios = [];
let errors = 0;
console.log(`${linuxBinary}: ${slow} connections dripping one byte a second, /ping every ${periodMs} ms (new connections every ${periodMs * 5} ms)`);
for (let round = 1; round <= Number(opt.rounds); round++) {
  const unloaded = await measure(8000);
  const drips = Array.from({ length: slow }, () => drip(q.port, slowHead(q.port)));
  await Promise.all(drips.map((d) => d.opened));
  // Measured until just before the first connection reaches its deadline, so that only
  // the held connections, not their closing, are in the figure.
  const loaded = await measure(8000);
  const held = processUsage(q.child.pid).handles;
  const closes = await Promise.all(drips.map((d) => d.closed));
  const secs = closes.map((c) => c.seconds);
  errors += unloaded.kept.errors.length + unloaded.fresh.errors.length + loaded.kept.errors.length + loaded.fresh.errors.length;
  ratios.push({ kept: ratio(loaded.kept.latencies, unloaded.kept.latencies), fresh: ratio(loaded.fresh.latencies, unloaded.fresh.latencies) });
  console.log(`round ${round}`);
  console.log(`  ${latencyLine('unloaded, kept-alive', unloaded.kept.latencies)}`);
  console.log(`  ${latencyLine('loaded,   kept-alive', loaded.kept.latencies)}`);
  console.log(`  ${latencyLine('unloaded, new connection', unloaded.fresh.latencies)}`);
  console.log(`  ${latencyLine('loaded,   new connection', loaded.fresh.latencies)}`);
  console.log(`  p99 loaded / unloaded: kept-alive ${ratios.at(-1).kept.toFixed(2)}, new connection ${ratios.at(-1).fresh.toFixed(2)}; ` +
    `handles held ${held} (${handlesAtStart} at start); slow connections closed after ${Math.min(...secs).toFixed(2)} to ${Math.max(...secs).toFixed(2)} s`);
  await sleep(1000);
}
const median = (xs) => percentile(xs, 0.5);
const after = await handlesSettle(q.child.pid, handlesAtStart);
console.log(`median p99 ratio: kept-alive ${median(ratios.map((r) => r.kept)).toFixed(2)}, new connection ${median(ratios.map((r) => r.fresh)).toFixed(2)} (goal: at most 2)`);
console.log(`errors: ${errors}; handles after: ${after} (${handlesAtStart} at start)`);
await q.stop();
process.exit(errors || after !== handlesAtStart ? 1 : 0);
