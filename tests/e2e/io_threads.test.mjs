// The I/O threads follow the CPUs the process may run on, not the machine's count: more
// threads than allowed CPUs only take turns on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { availableParallelism } from 'node:os';
import { readdirSync } from 'node:fs';
import { startQuillmere, sleep } from '../lib/quillmere.mjs';

// The program's threads once start-up has settled.
async function threadsUnder(cpus) {
  const q = await startQuillmere({ wrapper: ['taskset', '-c', cpus] });
  try {
    await q.get('/ping');
    // Settled: the same count three times running.
    const count = () => readdirSync(`/proc/${q.child.pid}/task`).length;
    const seen = [count()];
    while (seen.length < 3 || new Set(seen.slice(-3)).size > 1) {
      await sleep(150);
      seen.push(count());
    }
    return seen.at(-1);
  } finally {
    await q.stop();
  }
}

test('one allowed CPU gives one I/O thread, four or more give four', { skip: availableParallelism() < 6 && 'needs six CPUs' }, async () => {
  const [one, two, four, six] = [await threadsUnder('0'), await threadsUnder('0,1'), await threadsUnder('0-3'), await threadsUnder('0-5')];
  // Only the I/O threads depend on the CPU count; the others are the same in every run.
  assert.deepEqual([two - one, four - one, six - one], [1, 3, 3], `threads: ${[one, two, four, six]}`);
});
