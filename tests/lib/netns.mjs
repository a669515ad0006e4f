// Network namespaces stand in for other devices on the LAN and for a PC whose network
// comes and goes. Callers put the process id into names so that parallel runs do not collide.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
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
export async function startInNamespace(ns, { dataDir = tempDir() } = {}) {
  const port = await freePort();
  // ip netns exec replaces itself with the program, so this child is the program.
  const child = spawn('ip', ['netns', 'exec', ns, linuxBinary], {
    env: { ...process.env, QUILLMERE_DATA: dataDir, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' },
    stdio: 'ignore',
  });
  const exited = new Promise((r) => child.on('exit', r));
  for (let tries = 0; ; tries++) {
    try {
      if (requestFrom(ns, port, { path: '/ping', timeout: 1000 }).text === 'quillmere') break;
    } catch (e) {
      if (tries >= 100) throw e;
    }
    await sleep(100);
  }
  return { child, exited, port, dataDir };
}
