// Starting the real program and speaking real HTTP to it, for the end-to-end suites.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const linuxBinary = process.env.QUILLMERE_BIN ?? path.join(root, 'build/quillmere');
export const windowsBinary = process.env.QUILLMERE_WIN_BIN ?? path.join(root, 'build-windows/Quillmere.exe');

// The page as a build serves it: the build strips web/index.html (and web/backups.html)
// into web/ beside the program, and embeds that copy.
export function builtPage(name = 'index.html', binary = linuxBinary) {
  return readFileSync(path.join(path.dirname(binary), 'web', name));
}

export function tempDir(prefix = 'quillmere-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Whether a listening socket can take the port on every address, as the program's own
// dual-stack listen does (IPv4 alone where there is no IPv6).
function canListen(port, host = '::') {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', (e) => {
      resolve(host === '::' && (e.code === 'EAFNOSUPPORT' || e.code === 'EADDRNOTAVAIL') ? canListen(port, '0.0.0.0') : false);
    });
    s.listen({ port, host, ipv6Only: false }, () => s.close(() => resolve(true)));
  });
}

// Ports for servers under test are taken from below the range that the system hands out
// to outgoing connections: a port from that range can be taken by any client connection
// (a load suite's hundreds, another program's thousands) between this check and the
// server's own bind.
const [outgoingLow] = (() => {
  try { return readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number); } catch { return [0]; }
})();

// Browsers refuse to open pages on these (Chromium's and WebKit's blocked ports above 10000).
const browsersRefuse = new Set([10080]);

export async function freePort() {
  if (outgoingLow > 11000) {
    for (let i = 0; i < 50; i++) {
      const port = 10000 + Math.floor(Math.random() * (outgoingLow - 10000));
      if (!browsersRefuse.has(port) && await canListen(port)) return port;
    }
  }
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value; the deadline only bounds a failing run.
export async function waitFor(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await sleep(20);
  }
}

// One change on a connection of its own; `onSent` runs once the whole request has been
// handed to the kernel, so a kill from there lands with that change on its way in.
export function postChange(port, pin, p, body, onSent) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port, method: 'POST', path: p, agent: false, timeout: 30000,
      headers: { 'X-Pin': pin, 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
      res.on('error', reject);
    });
    req.on('finish', onSent);
    req.on('timeout', () => req.destroy(new Error('no answer to a change')));
    req.on('error', reject);
    req.end(body);
  });
}

// One request with full control over Host and the source address; resolves with
// { status, headers, body (Buffer), text }.
export function request(port, { method = 'GET', path: p = '/', headers = {}, body, host, localAddress, address = '127.0.0.1', timeout = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const h = { ...headers };
    h.Host = host ?? `127.0.0.1:${port}`;
    const req = http.request({ host: address, port, method, path: p, headers: h, localAddress, agent: false, timeout }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const b = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: b, text: b.toString('utf8') });
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Bytes written straight to a socket; resolves with everything the server sent back
// once it closes the connection (or after `wait` ms).
export function rawExchange(port, bytes, { wait = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => { sock.destroy(); resolve(Buffer.concat(chunks).toString('latin1')); }, wait);
    sock.on('connect', () => sock.write(bytes));
    sock.on('data', (c) => chunks.push(c));
    sock.on('close', () => { clearTimeout(timer); resolve(Buffer.concat(chunks).toString('latin1')); });
    sock.on('error', (e) => { clearTimeout(timer); if (chunks.length) resolve(Buffer.concat(chunks).toString('latin1')); else reject(e); });
  });
}

// Streams a request made of `pieces` (strings or Buffers, any iterable, so that a huge
// request need not be held at once), stops sending once the server answers or closes, and
// resolves with the answer's text and how many bytes went out.
export function streamRequest(port, pieces, { wait = 20000 } = {}) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    let answer = '';
    let sent = 0;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sock.destroy();
      resolve({ answer, sent });
    };
    const timer = setTimeout(finish, wait);
    sock.on('data', (d) => { answer += d.toString('latin1'); sock.end(); });
    sock.on('error', finish);
    sock.on('close', finish);
    sock.on('connect', async () => {
      for (const piece of pieces) {
        if (done || answer) return;
        sent += piece.length;
        if (!sock.write(piece)) await new Promise((r) => { sock.once('drain', r); sock.once('close', r); });
      }
    });
  });
}

// The resident memory of a process in bytes, and how many file handles it holds (Linux).
export function processUsage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(status.match(/^VmRSS:\s+(\d+) kB/m)[1]) * 1024;
  return { rss, handles: readdirSync(`/proc/${pid}/fd`).length };
}

// How many of the process's open files are TCP connections on its port `serverPort`
// (Linux; IPv4 and dual-stack sockets; never the listening socket), from the client port
// `clientPort` only when given.
export function connectionsHeld(pid, serverPort, clientPort) {
  const hex = (n) => n.toString(16).toUpperCase().padStart(4, '0');
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try { text = readFileSync(table, 'utf8'); } catch { continue; }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(`:${hex(serverPort)}`) && f[3] !== '0A' &&
          (clientPort === undefined || f[2].endsWith(`:${hex(clientPort)}`))) inodes.add(f[9]);
    }
  }
  inodes.delete('0');
  let held = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try { if (inodes.has(readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/)?.[1])) held++; } catch { /* closed meanwhile */ }
  }
  return held;
}

// Whether the process still holds its end of the TCP connection from the client port
// `clientPort` to its own port `serverPort`.
export const holdsConnection = (pid, serverPort, clientPort) => connectionsHeld(pid, serverPort, clientPort) > 0;

export async function waitForPing(port, deadlineMs = 15000, address = '127.0.0.1') {
  const end = Date.now() + deadlineMs;
  for (;;) {
    try {
      const r = await request(port, { path: '/ping', timeout: 1000, address, host: `${address}:${port}` });
      if (r.text === 'quillmere') return;
    } catch { /* not up yet */ }
    if (Date.now() > end) throw new Error(`no answer on ${address}:${port}`);
    await sleep(50);
  }
}

// Runs the program to its end; resolves with { code, stdout, stderr }.
export function runToEnd(binary, args, env, { timeout = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env: { ...process.env, ...env } });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${binary} did not end`)); }, timeout);
    child.on('error', reject);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

// Starts the Linux binary on a free port (or the one given) with its own data folder;
// inside the network namespace `netns` when given, reached at `address` (ip netns exec
// replaces itself with the program, so the child's pid is the program's).
// `wrapper` is a command line the binary runs under (e.g. ['taskset', '-c', '0']); it must
// exec the binary, so that the child's pid stays the program's.
export async function startQuillmere({ dataDir = tempDir(), env = {}, args = [], port, netns, address = '127.0.0.1', wrapper = [] } = {}) {
  port ??= await freePort();
  const [command, argv] = netns ? ['ip', ['netns', 'exec', netns, ...wrapper, linuxBinary, ...args]]
    : wrapper.length ? [wrapper[0], [...wrapper.slice(1), linuxBinary, ...args]] : [linuxBinary, args];
  const child = spawn(command, argv, {
    env: { ...process.env, QUILLMERE_DATA: dataDir, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '', stdout = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => { stdout += d; });
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  await Promise.race([waitForPing(port, 15000, address),
    exited.then((e) => { throw new Error(`exited early ${JSON.stringify(e)}: ${stderr}`); })]);
  return {
    port,
    dataDir,
    child,
    exited,
    stderr: () => stderr,
    stdout: () => stdout,
    pin: () => readFileSync(path.join(dataDir, 'pin.txt'), 'utf8').trim(),
    log: () => (existsSync(path.join(dataDir, 'log.txt')) ? readFileSync(path.join(dataDir, 'log.txt'), 'utf8') : ''),
    get: (p, opts = {}) => request(port, { address, host: `${address}:${port}`, path: p, ...opts }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}
