// Faults of the system under the server that must not end it: accept() failing (out of
// handles, a network error pending on the new connection, a listening socket gone bad),
// injected with strace.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startQuillmere, request, tempDir, waitFor } from '../lib/quillmere.mjs';

const hasStrace = (() => {
  try { execFileSync('strace', ['-V'], { stdio: 'ignore' }); return true; } catch { return false; }
})();

// The program traced by strace is strace's child: its pid, for checks and for the end.
function tracee(stracePid) {
  for (const task of readdirSync(`/proc/${stracePid}/task`)) {
    const children = readFileSync(`/proc/${stracePid}/task/${task}/children`, 'utf8').trim();
    if (children) return Number(children.split(' ')[0]);
  }
  return undefined;
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));

const ping = (port) => request(port, { path: '/ping', host: `127.0.0.1:${port}`, timeout: 2000 })
  .then((r) => r.text, () => '');

describe('an accept() that fails', { skip: !hasStrace && 'needs strace' }, () => {
  const cases = [
    { errno: 'ENFILE', why: 'out of file handles in the system' },
    { errno: 'EHOSTUNREACH', why: 'a network error pending on the new connection' },
    { errno: 'EBADF', why: 'the listening socket gone bad', log: /listening socket failed .*opened again/ },
  ];
  for (const c of cases) {
    test(`with ${c.errno} (${c.why}) leaves the server serving`, async () => {
      const traceFile = path.join(tempDir(), 'trace.txt');
      // Three accepts in a row fail, after the first one or two went through.
      const q = await startQuillmere({
        wrapper: ['strace', '-f', '-qq', '-o', traceFile, '-e', 'trace=accept,accept4',
          '-e', `inject=accept,accept4:error=${c.errno}:when=3..5`],
      });
      const pid = tracee(q.child.pid);
      try {
        const injected = () => (readFileSync(traceFile, 'utf8').match(/\(INJECTED\)/g) ?? []).length;
        // New connections make the accepts; the injected ones fail on the server's side.
        await waitFor(`three injected ${c.errno}`, async () => { await ping(q.port); return injected() >= 3; });
        for (let i = 0; i < 5; i++) assert.equal(await ping(q.port), 'quillmere', `request ${i + 1} after the faults`);
        assert.ok(alive(pid), 'the server ended');
        if (c.log) assert.match(q.log(), c.log);
      } finally {
        if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
        await q.stop();
      }
    });
  }
});

