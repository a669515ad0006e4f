// Network namespaces stand in for other devices on the LAN and for a PC whose network
// comes and goes. Callers put the process id into names so that parallel runs do not collide.
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { root } from './quillmere.mjs';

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
