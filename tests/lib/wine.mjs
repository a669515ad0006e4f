// Running the real Quillmere.exe under Wine, in a Wine prefix of the tests' own.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { root, windowsBinary, tempDir, sleep } from './quillmere.mjs';

export const winePrefix = path.join(root, 'build-windows/wine-prefix');

// How long to wait for anything that Wine may be slow to do on a busy two-core machine: a
// deadline, never a pause. It only costs time when the awaited thing never comes.
export const patience = 60000;

// Resolves once check() returns something truthy, with that; null at the deadline.
export async function waitFor(check, { timeout = patience, every = 200 } = {}) {
  for (const end = Date.now() + timeout; ; await sleep(every)) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= end) return null;
  }
}

// The exit code of a started exe, or 'still running' once the deadline has passed.
export function exitedWithin(exited, timeout = patience) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(r, timeout, 'still running'); });
  return Promise.race([exited, late]).finally(() => clearTimeout(timer));
}

export function wineEnv(extra = {}) {
  return { ...process.env, WINEPREFIX: winePrefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', ...extra };
}

// The first use of a prefix takes a while; do it once, up front.
export function ensurePrefix() {
  if (existsSync(path.join(winePrefix, 'system.reg'))) return;
  mkdirSync(winePrefix, { recursive: true });
  execFileSync('wine', ['wineboot', '-i'], { env: wineEnv(), stdio: 'ignore', timeout: 180000 });
  execFileSync('wineserver', ['-w'], { env: wineEnv(), stdio: 'ignore', timeout: 180000 });
}

// A Linux folder and the Windows path by which the exe sees it (Wine maps Z: to /).
export function sharedDataDir() {
  const dir = tempDir('quillmere-wine-');
  return { dir, windowsPath: 'Z:' + dir.replaceAll('/', '\\') };
}

// exe: another copy of the program, for a test that moves it.
export function startExe(args, env, exe = windowsBinary) {
  const child = spawn('wine', [exe, ...args], { env: wineEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  return { child, exited };
}

export function runExe(args, env, timeout = 60000) {
  const { child, exited } = startExe(args, env);
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  return exited.finally(() => clearTimeout(timer));
}

export function readLog(dir) {
  const p = path.join(dir, 'log.txt');
  return existsSync(p) ? readFileSync(p, 'utf8') : '';
}

export function stopWine() {
  try { execFileSync('wineserver', ['-k'], { env: wineEnv(), stdio: 'ignore' }); } catch { /* none running */ }
}

// The Windows path by which the exe sees a Linux path.
export function windowsPathOf(linuxPath) {
  return 'Z:' + linuxPath.replaceAll('/', '\\');
}

export const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
// Where Task Manager keeps whether a Run entry is enabled: a REG_BINARY value of the same name.
export const approvedKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run';

function reg(...args) {
  execFileSync('wine', ['reg', ...args], { env: wineEnv(), stdio: 'ignore' });
}

// The value "Quillmere" under a key as `reg query` shows it: { type, data } (REG_BINARY
// data as upper-case hex digits), or null.
function queryValue(key) {
  let out;
  try {
    out = execFileSync('wine', ['reg', 'query', key, '/v', 'Quillmere'], { env: wineEnv(), encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null; // reg ends with status 1 when the value is not there
  }
  const m = out.match(/^\s+Quillmere\s+(REG_\w+)\s+(.*?)\r?$/m);
  return m ? { type: m[1], data: m[2] } : null;
}

function deleteValue(key) {
  try {
    reg('delete', key, '/v', 'Quillmere', '/f');
  } catch { /* not there */ }
}

export const runValue = () => queryValue(runKey);
export const deleteRunValue = () => deleteValue(runKey);
export const setRunValue = (command) => reg('add', runKey, '/v', 'Quillmere', '/t', 'REG_SZ', '/d', command, '/f');

export const approvedValue = () => queryValue(approvedKey);
export const deleteApprovedValue = () => deleteValue(approvedKey);
// hex: the bytes as hex digits, "" for none.
export const setApprovedValue = (hex) =>
  reg('add', approvedKey, '/v', 'Quillmere', '/t', 'REG_BINARY', ...(hex ? ['/d', hex] : []), '/f');
export function deleteApprovedKey() {
  try {
    reg('delete', approvedKey, '/f');
  } catch { /* not there */ }
}
