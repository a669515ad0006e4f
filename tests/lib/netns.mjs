// Network namespaces stand in for other devices on the LAN and for a PC whose network
// comes and goes. Callers put the process id into names so that parallel runs do not collide.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { root, linuxBinary, freePort, tempDir, sleep } from './quillmere.mjs';

export function ip(...args) {
  const r = spawnSync('ip', args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ip ${args.join(' ')}: ${r.error?.message ?? r.stderr.trim()}`);
}

export function addNamespace(name) {
  try {
    ip('netns', 'add', name);
  } catch (e) {
    throw new Error(`these tests need network namespaces (root and iproute2's "ip netns"), which are not permitted here: ${e.message}`);
  }
}

export function removeNamespace(name) {
  spawnSync('ip', ['netns', 'del', name]); // takes its end of a veth pair, and so the pair, with it
}

// A namespace joined to this one by a veth pair, as another machine on the same Wi-Fi:
// a /30 of 10.214.0.0/16 (10.213 is the connect tests'), this side .1, the namespace's
// side .2 and its default route through this side, so a program in it finds that as its
// LAN address. The search for a free /30 starts at one the process id picks, so parallel
// runs do not collide; what a killed run left behind is removed first.
const joinedPrefix = 'qm-joined-';
let joinedCount = 0;

function removeOrphans() {
  const r = spawnSync('ip', ['netns', 'list'], { encoding: 'utf8' });
  for (const line of (r.stdout ?? '').split('\n')) {
    const m = line.match(new RegExp(`^(${joinedPrefix}(\\d+)-\\d+)\\b`));
    if (m && Number(m[2]) !== process.pid && !existsSync(`/proc/${m[2]}`)) removeNamespace(m[1]);
  }
}

function addressInUse(prefix) {
  const r = spawnSync('ip', ['-4', '-o', 'addr', 'show', 'to', prefix], { encoding: 'utf8' });
  return r.status !== 0 || r.stdout.trim() !== '';
}

export function joinedNamespace() {
  const n = joinedCount++;
  const ns = `${joinedPrefix}${process.pid}-${n}`;
  const hostSide = `qmj${process.pid}h${n}`; // at most 15 characters for a device name
  const nsSide = `qmj${process.pid}n${n}`;
  addNamespace(ns);
  try {
    removeOrphans();
    const blocks = 16384;
    let block = (process.pid * 4 + n) % blocks, tries = 0;
    const at = (last) => `10.214.${block >> 6}.${(block & 63) * 4 + last}`;
    while (addressInUse(`${at(0)}/30`)) {
      if (++tries === blocks) throw new Error('no free /30 left in 10.214.0.0/16');
      block = (block + 1) % blocks;
    }
    const hostAddr = at(1), nsAddr = at(2);
    ip('link', 'add', hostSide, 'type', 'veth', 'peer', 'name', nsSide, 'netns', ns);
    ip('addr', 'add', `${hostAddr}/30`, 'dev', hostSide);
    ip('link', 'set', hostSide, 'up');
    ip('-n', ns, 'addr', 'add', `${nsAddr}/30`, 'dev', nsSide);
    ip('-n', ns, 'link', 'set', nsSide, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    ip('-n', ns, 'route', 'add', 'default', 'via', hostAddr);
    return { ns, hostAddr, nsAddr, remove: () => removeNamespace(ns) };
  } catch (e) {
    removeNamespace(ns);
    throw e;
  }
}

const harnessURL = pathToFileURL(path.join(root, 'tests/lib/quillmere.mjs')).href;

// One request (the options of quillmere.mjs's request) made by a process inside the namespace.
export function requestFrom(ns, port, options) {
  const script = `import { request } from ${JSON.stringify(harnessURL)};
const o = JSON.parse(process.env.QM_REQUEST);
try {
  const r = await request(${port}, o);
  process.stdout.write(JSON.stringify({ status: r.status, headers: r.headers, body: r.body.toString('base64') }));
} catch (e) { process.stdout.write(JSON.stringify({ error: e.message })); }`;
  const out = execFileSync('ip', ['netns', 'exec', ns, process.execPath, '--input-type=module', '-e', script], {
    env: { ...process.env, QM_REQUEST: JSON.stringify(options) },
    encoding: 'utf8',
    timeout: 20000,
  });
  const r = JSON.parse(out);
  if (r.error) throw new Error(r.error);
  const body = Buffer.from(r.body, 'base64');
  return { status: r.status, headers: r.headers, body, text: body.toString('utf8') };
}

// The real program run inside the namespace on a free port with its own data folder;
// resolves once it answers /ping from within.
export async function startInNamespace(ns, { dataDir = tempDir(), env = {} } = {}) {
  const port = await freePort();
  // ip netns exec replaces itself with the program, so this child is the program.
  const child = spawn('ip', ['netns', 'exec', ns, linuxBinary], {
    env: { ...process.env, QUILLMERE_DATA: dataDir, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1', ...env },
    stdio: 'ignore',
  });
  const exited = new Promise((r) => child.on('exit', r));
  // Each try starts a process in the namespace, so the deadline is a time, not a count.
  for (const end = Date.now() + 30000; ;) {
    try {
      if (requestFrom(ns, port, { path: '/ping', timeout: 1000 }).text === 'quillmere') break;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await sleep(100);
  }
  return { child, exited, port, dataDir };
}
