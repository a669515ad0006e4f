// The phone's traffic on a weak Wi-Fi, with and without gzip: the real Linux binary on
// this machine, the "phone" a Node.js client in a network namespace, joined to it by two
// TUN devices and bench/slow_link.py, which passes 2 Mbit/s each way and delays every
// packet 50 ms each way (100 ms round trip).
//
// A season's progress is saved first (the first 60 items of the built-in list, two in
// three chased and one obtained, each with the first two steps of its first route, as in
// bench/gzip_bench.cpp). Then, once without and once with "Accept-Encoding: gzip, deflate":
//   - a first load on a new connection: GET /, then /api/progress and /api/items;
//   - 20 polls of /api/progress on one kept-alive connection, one every --period ms
//     (3000, as the page polls; a minute of polling).
// Reported: time from request to last byte, and the HTTP bytes of the answers and of the
// requests (headers included, TCP/IP framing not), from the socket's own counters.
//
//   node bench/weak_wifi.mjs [--period 3000] [--binary build/quillmere]
//
// Needs root, iproute2 (ip netns) and /dev/net/tun.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: { period: { type: 'string', default: '3000' }, binary: { type: 'string' } },
});
// Read by the harness when it is loaded.
if (opts.binary) process.env.QUILLMERE_BIN = path.resolve(opts.binary);
const { root, startQuillmere, request } = await import('../tests/lib/quillmere.mjs');
const { addNamespace, removeNamespace, ip } = await import('../tests/lib/netns.mjs');

const ns = `qm-wifi-${process.pid}`;
const hostSide = `qmw${process.pid}`;
const nsSide = `qmx${process.pid}`;
const n = process.pid % 16384;
const hostAddr = `10.214.${n >> 6}.${(n & 63) * 4 + 1}`;
const nsAddr = `10.214.${n >> 6}.${(n & 63) * 4 + 2}`;


// The phone's side, run inside the namespace; prints one JSON object.
const phone = String.raw`
import http from 'node:http';
const [host, port, pin, period] = JSON.parse(process.env.QM_PHONE);
function get(agent, p, gzip) {
  const headers = { 'X-Pin': pin, 'User-Agent': 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X)', Accept: '*/*' };
  if (gzip) headers['Accept-Encoding'] = 'gzip, deflate';
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const req = http.request({ host, port, path: p, headers, agent }, (res) => {
      let body = 0;
      res.on('data', (c) => { body += c.length; });
      res.on('end', () => resolve({ ms: performance.now() - started, status: res.statusCode, body, encoding: res.headers['content-encoding'] ?? '' }));
    });
    req.on('error', reject);
    req.end();
  });
}
// Bytes on the wire for a run of requests on one socket (the agent keeps one open).
async function onOneSocket(run) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let socket;
  agent.on('free', (s) => { socket = s; });
  const results = await run(agent);
  const wire = { down: socket.bytesRead, up: socket.bytesWritten };
  agent.destroy();
  return { results, wire };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = {};
for (const gzip of [false, true]) {
  const name = gzip ? 'gzip' : 'plain';
  const load = await onOneSocket(async (agent) => {
    const started = performance.now();
    const page = await get(agent, '/', gzip);
    const progress = await get(agent, '/api/progress', gzip);
    const items = await get(agent, '/api/items', gzip);
    return { page, progress, items, total: performance.now() - started };
  });
  const polls = await onOneSocket(async (agent) => {
    const list = [];
    for (let i = 0; i < 20; i++) {
      const t = performance.now();
      list.push(await get(agent, '/api/progress', gzip));
      await sleep(Math.max(0, period - (performance.now() - t)));
    }
    return list;
  });
  out[name] = { load, polls };
}
process.stdout.write(JSON.stringify(out));
`;

const q = await startQuillmere();
let link;
try {
  const pin = q.pin();
  const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
  for (const [i, item] of builtin.items.slice(0, 60).entries()) {
    const source = item.routes[0].source;
    const changes = [{ id: item.id, state: i % 3 === 2 ? 'obtained' : 'chasing' },
      ...builtin.sources[source].steps.slice(0, 2).map((s) => ({ id: item.id, step: `${source}/${s.id}`, done: true }))];
    for (const c of changes) {
      const r = await request(q.port, { method: 'POST', path: '/api/progress', headers: { 'X-Pin': pin }, body: JSON.stringify(c) });
      if (r.status !== 200) throw new Error(r.text);
    }
  }

  addNamespace(ns);
  link = spawn('python3', [path.join(root, 'bench/slow_link.py'), hostSide, nsSide, '--delay-ms', '50', '--rate', '2000000'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await once(link.stdout, 'data');
  ip('link', 'set', nsSide, 'netns', ns);
  ip('addr', 'add', hostAddr, 'peer', nsAddr, 'dev', hostSide);
  ip('link', 'set', hostSide, 'up');
  ip('-n', ns, 'addr', 'add', nsAddr, 'peer', hostAddr, 'dev', nsSide);
  ip('-n', ns, 'link', 'set', nsSide, 'up');
  ip('-n', ns, 'link', 'set', 'lo', 'up');

  const text = execFileSync('ip', ['netns', 'exec', ns, process.execPath, '--input-type=module', '-e', phone], {
    env: { ...process.env, QM_PHONE: JSON.stringify([hostAddr, q.port, pin, Number(opts.period)]) },
    encoding: 'utf8',
    timeout: 300000,
  });
  const out = JSON.parse(text);

  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
  console.log('| | plain | gzip |');
  console.log('|---|---|---|');
  const row = (label, f) => console.log(`| ${label} | ${f(out.plain)} | ${f(out.gzip)} |`);
  for (const answer of ['page', 'progress', 'items']) {
    row(`first load: ${answer === 'page' ? '`/`' : `\`/api/${answer}\``} (body bytes, ms)`, (m) => {
      const r = m.load.results[answer];
      return `${r.body.toLocaleString('en')} B${r.encoding ? ' gzip' : ''}, ${r.ms.toFixed(0)} ms`;
    });
  }
  row('first load: all three, one after the other', (m) => `${m.load.results.total.toFixed(0)} ms`);
  row('first load: HTTP bytes down / up', (m) => `${m.load.wire.down.toLocaleString('en')} / ${m.load.wire.up.toLocaleString('en')}`);
  row('poll: body bytes', (m) => `${m.polls.results[0].body.toLocaleString('en')} B${m.polls.results[0].encoding ? ' gzip' : ''}`);
  row('poll: median, max ms (20 polls)', (m) => `${median(m.polls.results.map((r) => r.ms)).toFixed(1)}, ${Math.max(...m.polls.results.map((r) => r.ms)).toFixed(1)}`);
  row('a minute of polling (20 polls): HTTP bytes down / up', (m) => `${m.polls.wire.down.toLocaleString('en')} / ${m.polls.wire.up.toLocaleString('en')}`);
  for (const m of [out.plain, out.gzip])
    for (const r of [...Object.values(m.load.results).filter((x) => x.status), ...m.polls.results])
      if (r.status !== 200) throw new Error(`status ${r.status}`);
} finally {
  link?.kill();
  removeNamespace(ns);
  await q.stop();
}
