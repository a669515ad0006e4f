// A household's worth of phones and more: 300 keep-alive clients polling /api/progress
// every 200 ms while 8 writers save changes back to back, against the real binary.
// Reports the latency of polls and of /ping, the errors, and whether the last answered
// change of every writer is in progress.json at the end.
//
//   node bench/poll_load.mjs [--seconds 60] [--pollers 300] [--writers 8] [--binary build/quillmere]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: opt } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    pollers: { type: 'string', default: '300' },
    writers: { type: 'string', default: '8' },
    binary: { type: 'string', default: path.join(root, 'build/quillmere') },
  },
});
const seconds = Number(opt.seconds);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const data = mkdtempSync(path.join(tmpdir(), 'quillmere-load-'));
const child = spawn(opt.binary, [], {
  env: { ...process.env, QUILLMERE_DATA: data, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' },
  stdio: 'ignore',
});
process.on('exit', () => { child.kill('SIGKILL'); rmSync(data, { recursive: true, force: true }); });

function call(agent, method, p, { pin = '', body } = {}) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const req = http.request({ host: '127.0.0.1', port, method, path: p, agent, headers: { 'X-Pin': pin } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString(), ms: performance.now() - started }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}
const agent = () => new http.Agent({ keepAlive: true, maxSockets: 1 });

for (let i = 0; ; i++) {
  try { if ((await call(undefined, 'GET', '/ping')).text === 'quillmere') break; } catch { /* not up yet */ }
  if (i > 200) throw new Error('the program did not start');
  await sleep(25);
}
const pin = readFileSync(path.join(data, 'pin.txt'), 'utf8').trim();
const list = JSON.parse((await call(undefined, 'GET', '/api/items', { pin })).text);
const stepOf = (item) => `${item.routes[0].source}/${list.sources[item.routes[0].source].steps[0].id}`;

let running = true;
let errors = 0;
const polls = [], pings = [], saves = [];
const lastDone = new Map();

const writers = Array.from({ length: Number(opt.writers) }, async (_, k) => {
  const a = agent();
  const item = list.items[k];
  const step = stepOf(item);
  for (let done = true; running; done = !done) {
    try {
      const r = await call(a, 'POST', '/api/progress', { pin, body: JSON.stringify({ id: item.id, step, done }) });
      if (r.status !== 200) { errors++; continue; }
      saves.push(r.ms);
      lastDone.set(String(item.id), { step, done });
    } catch { errors++; }
  }
});
const pollers = Array.from({ length: Number(opt.pollers) }, async (_, k) => {
  const a = agent();
  await sleep((k * 200) / Number(opt.pollers)); // spread over the period, as phones are
  while (running) {
    const next = performance.now() + 200;
    try {
      const r = await call(a, 'GET', '/api/progress', { pin });
      if (r.status === 200) polls.push(r.ms); else errors++;
    } catch { errors++; }
    await sleep(Math.max(0, next - performance.now()));
  }
});
const prober = (async () => {
  const a = agent();
  while (running) {
    try { pings.push((await call(a, 'GET', '/ping')).ms); } catch { errors++; }
    await sleep(50);
  }
})();

await sleep(seconds * 1000);
running = false;
await Promise.all([...writers, ...pollers, prober]);

const file = JSON.parse(readFileSync(path.join(data, 'progress.json'), 'utf8'));
let lost = 0;
for (const [id, { step, done }] of lastDone) if (Boolean(file[id]?.steps?.[step]) !== done) lost++;

const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const line = (name, xs) => `${name}: ${xs.length} answers, p50 ${pct(xs, 0.5).toFixed(2)} ms, p99 ${pct(xs, 0.99).toFixed(2)} ms, max ${Math.max(...xs).toFixed(2)} ms`;
console.log(`${opt.pollers} pollers every 200 ms, ${opt.writers} writers, ${seconds} s`);
console.log(line('GET /api/progress', polls));
console.log(line('GET /ping', pings));
console.log(line('POST /api/progress', saves));
console.log(`errors: ${errors}; writers whose last answered change is not in the file: ${lost}`);
process.exit(errors || lost ? 1 : 0);
