#!/usr/bin/env bash
# Saving progress: changes saved per second through the real server, against a bare
# write+fsync+rename loop of a file of the same size in the same folder in the same run,
# and the latency of GET /api/progress with 300 items in progress.
#
#   bench/progress_bench.sh                 # uses build/quillmere (built when missing)
#   QUILLMERE_BIN=path/to/quillmere BENCH_SECONDS=2 BENCH_ROUNDS=5 BENCH_DIR=/some/disk bench/progress_bench.sh
#   QUILLMERE_BEFORE=path/to/older/quillmere bench/progress_bench.sh   # both binaries, in turns, one run
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${QUILLMERE_BIN:-build/quillmere}
[ -x "$bin" ] || scripts/build.sh
seconds=${BENCH_SECONDS:-2}
rounds=${BENCH_ROUNDS:-5}
before=${QUILLMERE_BEFORE:+$(realpath "$QUILLMERE_BEFORE")}
dir=$(mktemp -d "${BENCH_DIR:-/tmp}/quillmere-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT

QUILLMERE_BIN=$(realpath "$bin") QUILLMERE_BEFORE=$before BENCH_SECONDS=$seconds BENCH_ROUNDS=$rounds BENCH_DATA="$dir" node --input-type=module - <<'EOF'
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

const seconds = Number(process.env.BENCH_SECONDS);
const data = process.env.BENCH_DATA;
const items = JSON.parse(fs.readFileSync('assets/items.json', 'utf8'));
const stepsOf = (item) => [...new Set(item.routes.flatMap((r) => items.sources[r.source].steps.map((s) => `${r.source}/${s.id}`)))];

function call(port, agent, method, p, body, pin) {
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

// Each binary runs on a data folder of its own inside the bench folder, so on the same disk.
async function startServer(name, binary) {
  const folder = path.join(data, name);
  fs.mkdirSync(folder);
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const child = spawn(binary, [], {
    env: { ...process.env, QUILLMERE_DATA: folder, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' },
    stdio: 'ignore',
  });
  process.on('exit', () => child.kill('SIGKILL'));
  for (let up = false; !up;) {
    try { up = (await call(port, undefined, 'GET', '/ping')).text === 'quillmere'; } catch { await new Promise((r) => setTimeout(r, 50)); }
  }
  const pin = fs.readFileSync(path.join(folder, 'pin.txt'), 'utf8').trim();
  const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
  const post = (body) => call(port, agent, 'POST', '/api/progress', JSON.stringify(body), pin);
  // 300 items in progress, each chased with its first two steps checked.
  for (const item of items.items) {
    await post({ id: item.id, state: 'chasing' });
    for (const step of stepsOf(item).slice(0, 2)) await post({ id: item.id, step, done: true });
  }
  return { name, port, pin, post, child, folder, one: [], eight: [], oneRatios: [], eightRatios: [], saveTimes: [], cpu: { 1: [], 8: [] } };
}

const servers = [];
if (process.env.QUILLMERE_BEFORE) servers.push(await startServer('before', process.env.QUILLMERE_BEFORE));
servers.push(await startServer(process.env.QUILLMERE_BEFORE ? 'after' : 'server', process.env.QUILLMERE_BIN));
const progressFile = path.join(servers[0].folder, 'progress.json');
const size = fs.statSync(progressFile).size;

// The time the server's threads have been on a CPU, in nanoseconds (its own work and the
// kernel's for it, the file system's included).
function cpuNanos(pid) {
  let sum = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try { sum += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]); } catch {}
  }
  return sum;
}

// Each client checks and unchecks a step of its own item, so the file keeps its size.
async function serverRate(server, clients) {
  let saved = 0;
  const cpuBefore = cpuNanos(server.child.pid);
  const end = Date.now() + seconds * 1000;
  const started = process.hrtime.bigint();
  await Promise.all(Array.from({ length: clients }, async (_, k) => {
    const item = items.items[k];
    const step = stepsOf(item).at(-1);
    for (let done = true; Date.now() < end; done = !done) {
      const t = process.hrtime.bigint();
      const r = await server.post({ id: item.id, step, done });
      if (clients === 1) server.saveTimes.push(Number(process.hrtime.bigint() - t) / 1e6);
      if (r.status !== 200) throw new Error(`save answered ${r.status}: ${r.text}`);
      saved++;
    }
  }));
  server.cpu[clients].push((cpuNanos(server.child.pid) - cpuBefore) / 1e3 / saved);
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
// mean of the bare runs just before and after it; two binaries run between the same two
// bare runs, taking turns at going first.
const rounds = Number(process.env.BENCH_ROUNDS);
const bareRuns = [bareRate(true)];
for (let r = 0; r < rounds; r++) {
  const order = r % 2 ? [...servers].reverse() : servers;
  for (const s of order) s.one.push(await serverRate(s, 1));
  bareRuns.push(bareRate(true));
  for (const s of order) s.eight.push(await serverRate(s, 8));
  bareRuns.push(bareRate(true));
  for (const s of servers) {
    s.oneRatios.push(s.one[r] / ((bareRuns[2 * r] + bareRuns[2 * r + 1]) / 2));
    s.eightRatios.push(s.eight[r] / ((bareRuns[2 * r + 1] + bareRuns[2 * r + 2]) / 2));
  }
}
const bareNoFolder = bareRate(false);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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
for (const s of servers) {
  console.log(`${s.name}, 1 client, saved changes/s: ${list(s.one)}; of the bare loop: ${list(s.oneRatios, 2)} (median ${median(s.oneRatios).toFixed(2)}); one save: ${summary(s.saveTimes)}`);
  console.log(`${s.name}, 8 clients, saved changes/s: ${list(s.eight)}; of the bare loop: ${list(s.eightRatios, 2)} (median ${median(s.eightRatios).toFixed(2)})`);
  console.log(`${s.name}, server CPU per save (µs, per run): 1 client ${list(s.cpu[1])}; 8 clients ${list(s.cpu[8])}`);
}

for (const s of servers) {
  const latencies = [];
  const viewAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let viewBytes = 0;
  for (let i = 0; i < 2000; i++) {
    const t = process.hrtime.bigint();
    const r = await call(s.port, viewAgent, 'GET', '/api/progress', undefined, s.pin);
    latencies.push(Number(process.hrtime.bigint() - t) / 1e6);
    viewBytes = r.text.length;
    const view = JSON.parse(r.text);
    if (Object.keys(view.items).length !== 300) throw new Error('the view does not hold 300 items');
  }
  // The HTTP floor on the same kind of connection: the 9-byte liveness answer.
  const pings = [];
  for (let i = 0; i < 2000; i++) {
    const t = process.hrtime.bigint();
    await call(s.port, viewAgent, 'GET', '/ping');
    pings.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  console.log(`${s.name}, GET /api/progress (${viewBytes} bytes, keep-alive, 2000 requests): ${summary(latencies)}`);
  console.log(`${s.name}, GET /ping for comparison (same connection, 2000 requests): ${summary(pings)}`);
  s.child.kill('SIGKILL');
}
process.exit(0);
EOF
