// The restore point's "what would change" against the real program, for points that differ
// from now only in an item's note or obtained date.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, request, tempDir, root } from '../lib/quillmere.mjs';

const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
const [first, second, third] = builtin.items;
const when = 1767400000000;

// A copy the program keeps, by its own naming, a day old.
function pointName() {
  const d = new Date(Date.now() - 86400000);
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `progress-${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}-` +
    `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}-${p(d.getUTCMilliseconds(), 3)}-hourly.json`;
}

test('a point that differs only in notes or obtained dates names those items, and says what differs', async () => {
  const dataDir = tempDir();
  const now = {
    [first.id]: { note: 'farm it #hard', obtainedAt: when, state: 'obtained' },
    [second.id]: { obtainedAt: when, state: 'obtained' },
    [third.id]: { note: 'same', state: 'chasing' },
  };
  const point = {
    [first.id]: { note: 'farm it', obtainedAt: when, state: 'obtained' },
    [second.id]: { state: 'obtained' }, // obtained before dates were kept
    [third.id]: { note: 'same', state: 'chasing' },
    999001: { note: 'an item the list lacks' },
  };
  const name = pointName();
  mkdirSync(path.join(dataDir, 'backups'), { recursive: true });
  writeFileSync(path.join(dataDir, 'backups', name), JSON.stringify(point, null, 1));
  writeFileSync(path.join(dataDir, 'progress.json'), JSON.stringify(now, null, 1));
  const q = await startQuillmere({ dataDir });
  try {
    const r = await request(q.port, {
      method: 'POST', path: '/backups/compare', body: JSON.stringify({ name }),
      headers: { Origin: `http://127.0.0.1:${q.port}` },
    });
    assert.equal(r.status, 200, r.text);
    const side = (state) => ({ state, steps: 0, stepsOutside: 0 });
    const total = (item) => new Set(item.routes.flatMap((rt) => builtin.sources[rt.source].steps.map((s) => `${rt.source}/${s.id}`))).size;
    assert.deepEqual(JSON.parse(r.text), {
      changes: [
        { id: String(first.id), name: first.name, now: side('obtained'), point: side('obtained'), sameSteps: true,
          sameNote: false, total: total(first) },
        { id: String(second.id), name: second.name, now: side('obtained'), point: side('obtained'), sameSteps: true,
          sameObtainedAt: false, total: total(second) },
        { id: '999001', now: side(''), point: side(''), sameSteps: true, sameNote: false },
      ],
      more: 0,
      name,
    });
  } finally {
    await q.stop();
  }
});
