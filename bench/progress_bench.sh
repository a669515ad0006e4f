#!/usr/bin/env bash
# Saving progress: changes saved per second through the real server, against a bare
# write+fsync+rename loop of a file of the same size in the same folder in the same run,
# and the latency of GET /api/progress with 300 items in progress.
#
#   bench/progress_bench.sh                 # uses build/quillmere (built when missing)
#   QUILLMERE_BIN=path/to/quillmere BENCH_SECONDS=2 BENCH_ROUNDS=5 BENCH_DIR=/some/disk bench/progress_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${QUILLMERE_BIN:-build/quillmere}
[ -x "$bin" ] || scripts/build.sh
seconds=${BENCH_SECONDS:-2}
rounds=${BENCH_ROUNDS:-5}
dir=$(mktemp -d "${BENCH_DIR:-/tmp}/quillmere-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT

QUILLMERE_BIN=$(realpath "$bin") BENCH_SECONDS=$seconds BENCH_ROUNDS=$rounds BENCH_DATA="$dir" node --input-type=module - <<'EOF'
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

const seconds = Number(process.env.BENCH_SECONDS);
const data = process.env.BENCH_DATA;
const items = JSON.parse(fs.readFileSync('assets/items.json', 'utf8'));
const stepsOf = (item) => [...new Set(item.routes.flatMap((r) => items.sources[r.source].steps.map((s) => `${r.source}/${s.id}`)))];

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const child = spawn(process.env.QUILLMERE_BIN, [], {
  env: { ...process.env, QUILLMERE_DATA: data, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' },
  stdio: 'ignore',
});
process.on('exit', () => child.kill('SIGKILL'));

function call(agent, method, p, body, pin) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, agent, headers: pin ? { 'X-Pin': pin } : {} }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
for (let up = false; !up;) {
  try { up = (await call(undefined, 'GET', '/ping')).text === 'quillmere'; } catch { await new Promise((r) => setTimeout(r, 50)); }
}
const pin = fs.readFileSync(path.join(data, 'pin.txt'), 'utf8').trim();
const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
const post = (body) => call(agent, 'POST', '/api/progress', JSON.stringify(body), pin);

// 300 items in progress, each chased with its first two steps checked.
for (const item of items.items) {
  await post({ id: item.id, state: 'chasing' });
  for (const step of stepsOf(item).slice(0, 2)) await post({ id: item.id, step, done: true });
}
const progressFile = path.join(data, 'progress.json');
const size = fs.statSync(progressFile).size;

// Each client checks and unchecks a step of its own item, so the file keeps its size.
async function serverRate(clients) {
  let saved = 0;
  const end = Date.now() + seconds * 1000;
  const started = process.hrtime.bigint();
  await Promise.all(Array.from({ length: clients }, async (_, k) => {
    const item = items.items[k];
    const step = stepsOf(item).at(-1);
    for (let done = true; Date.now() < end; done = !done) {
      const r = await post({ id: item.id, step, done });
      if (r.status !== 200) throw new Error(`save answered ${r.status}: ${r.text}`);
      saved++;
    }
  }));
  return saved / (Number(process.hrtime.bigint() - started) / 1e9);
}

// The same bytes written the way a durable replacement needs, with nothing else around it.
function bareRate(syncFolder) {
  const bytes = fs.readFileSync(progressFile);
  const target = path.join(data, 'bare.json');
  let n = 0;
  const end = Date.now() + seconds * 1000;
  const started = process.hrtime.bigint();
  while (Date.now() < end) {
    const fd = fs.openSync(target + '.tmp', 'w', 0o600);
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fs.renameSync(target + '.tmp', target);
    if (syncFolder) {
      const d = fs.openSync(data, 'r');
      fs.fsyncSync(d);
      fs.closeSync(d);
    }
    n++;
  }
  return n / (Number(process.hrtime.bigint() - started) / 1e9);
}

// Disk flush times drift, so the loops alternate and each server run is set against the
// mean of the bare runs just before and after it.
const rounds = Number(process.env.BENCH_ROUNDS);
const bareRuns = [bareRate(true)];
const oneRuns = [], eightRuns = [];
for (let r = 0; r < rounds; r++) {
  oneRuns.push(await serverRate(1));
  bareRuns.push(bareRate(true));
  eightRuns.push(await serverRate(8));
  bareRuns.push(bareRate(true));
}
const bareNoFolder = bareRate(false);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const oneRatios = oneRuns.map((x, r) => x / ((bareRuns[2 * r] + bareRuns[2 * r + 1]) / 2));
const eightRatios = eightRuns.map((x, r) => x / ((bareRuns[2 * r + 1] + bareRuns[2 * r + 2]) / 2));

const latencies = [];
const viewAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
let viewBytes = 0;
for (let i = 0; i < 2000; i++) {
  const t = process.hrtime.bigint();
  const r = await call(viewAgent, 'GET', '/api/progress', undefined, pin);
  latencies.push(Number(process.hrtime.bigint() - t) / 1e6);
  viewBytes = r.text.length;
  const view = JSON.parse(r.text);
  if (Object.keys(view.items).length !== 300) throw new Error('the view does not hold 300 items');
}
// The HTTP floor on the same kind of connection: the 9-byte liveness answer.
const pings = [];
for (let i = 0; i < 2000; i++) {
  const t = process.hrtime.bigint();
  await call(viewAgent, 'GET', '/ping');
  pings.push(Number(process.hrtime.bigint() - t) / 1e6);
}
const summary = (xs) => {
  xs.sort((a, b) => a - b);
  const pct = (p) => xs[Math.min(xs.length - 1, Math.floor(xs.length * p))].toFixed(3);
  return `mean ${(xs.reduce((a, b) => a + b, 0) / xs.length).toFixed(3)} ms, p50 ${pct(0.5)} ms, p99 ${pct(0.99)} ms`;
};

const f = (x) => x.toFixed(0);
const list = (xs, digits = 0) => xs.map((x) => x.toFixed(digits)).join(' ');
console.log(`progress file: ${size} bytes, 300 items in progress, ${rounds} rounds of ${seconds} s runs`);
console.log(`bare write+fsync+rename+folder fsync, /s: ${list(bareRuns)}`);
console.log(`bare write+fsync+rename without the folder fsync: ${f(bareNoFolder)} /s`);
console.log(`server, 1 client, saved changes/s: ${list(oneRuns)}; of the bare loop: ${list(oneRatios, 2)} (median ${median(oneRatios).toFixed(2)})`);
console.log(`server, 8 clients, saved changes/s: ${list(eightRuns)}; of the bare loop: ${list(eightRatios, 2)} (median ${median(eightRatios).toFixed(2)})`);
console.log(`GET /api/progress (${viewBytes} bytes, keep-alive, 2000 requests): ${summary(latencies)}`);
console.log(`GET /ping for comparison (same connection, 2000 requests): ${summary(pings)}`);
child.kill('SIGKILL');
process.exit(0);
EOF
