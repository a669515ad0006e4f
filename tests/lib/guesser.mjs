// A PIN guesser inside a network namespace, rotating over many /64s of one /48 so that no
// address comes near its own lock, for as long as the test needs it: it runs until stop(),
// which resolves with how many answers of each status it got ({ 401: n, 429: m, ... }).
// The namespace's loopback must hold address(n) for every n below nets.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { root } from './quillmere.mjs';

const harnessURL = pathToFileURL(path.join(root, 'tests/lib/quillmere.mjs')).href;

export const guesserAddress = (n) => `2001:db8:48:${n.toString(16)}::1`;

export function startGuesser(ns, port, { nets = 100, wrong = '000000', workers = 4 } = {}) {
  // Stops once its stdin closes, then prints the counts.
  const script = `import { request } from ${JSON.stringify(harnessURL)};
const counts = {};
let next = 0, stopping = false;
process.stdin.on('end', () => { stopping = true; }).resume();
async function worker() {
  while (!stopping) {
    const n = next++ % ${Number(nets)};
    const from = '2001:db8:48:' + n.toString(16) + '::1';
    try {
      const r = await request(${Number(port)}, { path: '/api/progress', address: '::1', host: '[::1]:${Number(port)}',
        localAddress: from, headers: { 'X-Pin': ${JSON.stringify(wrong)} } });
      counts[r.status] = (counts[r.status] ?? 0) + 1;
    } catch { counts.error = (counts.error ?? 0) + 1; }
  }
}
await Promise.all(Array.from({ length: ${Number(workers)} }, worker));
process.stdout.write(JSON.stringify(counts));`;
  const child = spawn('ip', ['netns', 'exec', ns, process.execPath, '--input-type=module', '-e', script], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (c) => { out += c; });
  const done = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`guesser exited ${code}: ${out}`))));
  });
  return {
    stop() {
      child.stdin.end();
      return done;
    },
    // For a test that failed half-way: its counts are of no use then.
    kill() {
      done.catch(() => {});
      child.kill('SIGKILL');
    },
  };
}
