// Running tests/tools/fetch_probe (either build's) and reading its one-line JSON answer.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { root } from './quillmere.mjs';

export const linuxProbe = process.env.FETCH_PROBE ?? path.join(root, 'build/fetch_probe');
export const windowsProbe = process.env.FETCH_PROBE_WIN ?? path.join(root, 'build-windows/fetch_probe.exe');

export const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// The client must reach only the tests' own servers, whatever proxy the machine names.
export function withoutProxies(env = process.env) {
  const out = { ...env };
  for (const k of Object.keys(out)) if (/^(https?|all|no)_proxy$/i.test(k)) delete out[k];
  return out;
}

// Runs a probe program to its end and resolves with the JSON of its last output line,
// the seconds that the run took and its exit code.
export function runJsonProgram(command, args, env) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 90000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      const seconds = (Date.now() - started) / 1000;
      const line = out.trim().split('\n').at(-1) ?? '';
      try {
        resolve({ ...JSON.parse(line), seconds, code });
      } catch {
        reject(new Error(`${command} exited ${code} with ${JSON.stringify(out)} ${err}`));
      }
    });
  });
}

// Resolves with the probe's answer ({ ok, size, sha256 } or { ok, error }), the seconds
// that the run took and its exit code.
export function runProbe(address, limit, { command = linuxProbe, args = [], env = withoutProxies() } = {}) {
  return runJsonProgram(command, [...args, address, String(limit)], env);
}
