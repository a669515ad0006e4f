// Holds a running process at the threads it has, as a PC at its limit would: the process
// goes into a cgroup of its own whose pids.max is its present count, so every thread it
// tries to start from then on fails. Needs root and the pids controller (cgroup v1 or v2).
import { existsSync, mkdirSync, readFileSync, readdirSync, rmdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { sleep } from './quillmere.mjs';

function pidsHierarchy() {
  if (existsSync('/sys/fs/cgroup/pids/cgroup.procs')) return '/sys/fs/cgroup/pids';
  try {
    if (readFileSync('/sys/fs/cgroup/cgroup.subtree_control', 'utf8').split(/\s+/).includes('pids')) return '/sys/fs/cgroup';
  } catch { /* no cgroup v2 at the usual place */ }
  return null;
}

// Why threads cannot be limited here, or null when they can.
export function threadLimitUnavailable() {
  const base = pidsHierarchy();
  if (!base) return 'no pids cgroup controller on this machine';
  try {
    const probe = path.join(base, `quillmere-probe-${process.pid}`);
    mkdirSync(probe);
    rmdirSync(probe);
  } catch (e) {
    return `cannot make a pids cgroup: ${e.code ?? e.message}`;
  }
  return null;
}

// The Linux processes whose name is `name` and whose environment holds `envLine`.
export function processesNamed(name, envLine) {
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim() === name &&
        readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(envLine);
    } catch {
      return false; // ended meanwhile
    }
  }).map(Number);
}

// Returns release(), which takes the cgroup away once the process has ended.
export function holdThreads(pid) {
  const group = path.join(pidsHierarchy(), `quillmere-test-${process.pid}-${pid}`);
  mkdirSync(group);
  writeFileSync(path.join(group, 'cgroup.procs'), String(pid));
  writeFileSync(path.join(group, 'pids.max'), readFileSync(path.join(group, 'pids.current'), 'utf8').trim());
  return {
    refusals: () => Number(readFileSync(path.join(group, 'pids.events'), 'utf8').match(/max (\d+)/)?.[1] ?? 0),
    // The folder can go only once the process has left it, which a killed process on a
    // busy machine may take a while to do.
    release: async () => {
      for (const end = Date.now() + 30000; Date.now() < end;) {
        try { rmdirSync(group); return; } catch { await sleep(100); }
      }
    },
  };
}
