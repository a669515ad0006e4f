// A household's worth of phones and more: 300 keep-alive clients polling /api/progress
// every 200 ms while 8 writers save changes back to back, against the real binary.
// Reports the latency of polls, of saves and of /ping on a connection of its own, the
// errors, and whether the last answered change of every writer is in progress.json.
// The pollers run in worker threads (--threads) so that the driver's own event loop
// adds as little as it can to the figures.
//
//   node bench/poll_load.mjs [--seconds 60] [--pollers 300] [--writers 8] [--threads 3] [--binary build/quillmere]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    pollers: { type: 'string', default: '300' },
    writers: { type: 'string', default: '8' },
    threads: { type: 'string', default: '3' },
    binary: { type: 'string' },
  },
});
if (opt.binary) process.env.QUILLMERE_BIN = path.resolve(opt.binary);
const { startQuillmere, linuxBinary } = await import('../tests/lib/quillmere.mjs');
const { call, pollInThreads, write, ping, lostChanges, latencyLine } = await import('../tests/lib/load.mjs');

const seconds = Number(opt.seconds);
const q = await startQuillmere();
process.on('exit', () => q.child.kill('SIGKILL'));
const pin = q.pin();
const list = JSON.parse((await call(q.port, false, 'GET', '/api/items', { pin })).text);

const end = Date.now() + seconds * 1000;
const running = () => Date.now() < end;
const [polls, pings, ...saves] = await Promise.all([
  pollInThreads({ threads: Number(opt.threads), port: q.port, pin, count: Number(opt.pollers), seconds }),
  ping({ port: q.port, periodMs: 50, running }),
  ...list.items.slice(0, Number(opt.writers)).map((item) => write({ port: q.port, pin, list, item, running })),
]);

const file = JSON.parse(readFileSync(path.join(q.dataDir, 'progress.json'), 'utf8'));
const lost = lostChanges(saves, file);
const errors = [...polls.errors, ...pings.errors, ...saves.flatMap((w) => w.errors)];
const wrong = saves.reduce((n, w) => n + w.wrongViews, 0);

console.log(`${linuxBinary}: ${opt.pollers} pollers every 200 ms in ${opt.threads} threads, ${opt.writers} writers, ${seconds} s`);
console.log(latencyLine('GET /api/progress', polls.latencies));
console.log(latencyLine('POST /api/progress', saves.flatMap((w) => w.latencies)));
console.log(latencyLine('GET /ping', pings.latencies));
console.log(`errors: ${errors.length}${errors.length ? ` (first: ${errors[0]})` : ''}; answers without their own change: ${wrong}; ` +
  `polls that went back in rev: ${polls.backwards}; writers whose last answered change is not in the file: ${lost.length}`);
await q.stop();
process.exit(errors.length || lost.length || wrong || polls.backwards ? 1 : 0);
