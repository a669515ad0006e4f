import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, existsSync, readdirSync, chownSync, chmodSync, copyFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startQuillmere, request, linuxBinary, tempDir, freePort, root } from '../lib/quillmere.mjs';
import { builtin, stepsOf } from '../lib/builtin_list.mjs';

// Items of the built-in list with the step keys ("<source>/<step>") of their routes.
const [first, second] = builtin.items;
const foreignStep = stepsOf(second).find((s) => !stepsOf(first).includes(s));

function post(q, body, pin = q.pin()) {
  return request(q.port, { method: 'POST', path: '/api/progress', headers: { 'X-Pin': pin }, body });
}
const getView = (q) => q.get('/api/progress', { headers: { 'X-Pin': q.pin() } });
const progressFile = (q) => readFileSync(path.join(q.dataDir, 'progress.json'), 'utf8');
const error = (text) => JSON.stringify({ error: text });

// Runs the binary to its end as the given user; resolves with { code, stderr }.
// The binary is copied to a folder that any user may enter, since the build folder may
// lie under a home folder that "nobody" cannot reach.
function runAs(user, env) {
  const binDir = tempDir();
  chmodSync(binDir, 0o755);
  const binary = path.join(binDir, 'quillmere');
  copyFileSync(linuxBinary, binary);
  chmodSync(binary, 0o755);
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env: { ...process.env, ...env }, ...user });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('did not end')); }, 20000);
    child.on('error', reject);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, stderr }); });
  });
}

describe('progress over HTTP', () => {
  let q, startedAt, upAt;
  before(async () => {
    startedAt = Date.now();
    q = await startQuillmere();
    upAt = Date.now();
  });
  after(() => q.stop());

  test('without a file the view is empty, with the start time as rev', async () => {
    const r = await getView(q);
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'application/json');
    const view = JSON.parse(r.text);
    assert.ok(view.rev >= startedAt && view.rev <= upAt, `${view.rev} not in ${startedAt}..${upAt}`);
    assert.equal(r.text, `{"dataVersion":1,"items":{},"rev":${view.rev},"update":null}`);
  });

  test('changes are answered with the new view and saved in the indented form', async () => {
    const rev0 = JSON.parse((await getView(q)).text).rev;
    const step = stepsOf(first)[0];
    const a = await post(q, JSON.stringify({ id: first.id, state: 'chasing' }));
    assert.equal(a.status, 200, a.text);
    assert.equal(a.text, `{"dataVersion":1,"items":{"${first.id}":{"state":"chasing"}},"rev":${rev0 + 1},"update":null}`);
    // Letter case of member names does not matter; text after the first value is ignored.
    const b = await post(q, `{"ID": ${first.id}, "Step": "${step}", "DONE": true} trailing words`);
    assert.equal(b.status, 200, b.text);
    assert.equal(JSON.parse(b.text).rev, rev0 + 2);
    assert.equal(progressFile(q), `{\n "${first.id}": {\n  "state": "chasing",\n  "steps": {\n   "${step}": true\n  }\n }\n}`);
    const g = await getView(q);
    assert.equal(g.text, b.text);

    const c = await post(q, JSON.stringify({ id: first.id, state: '' }));
    const d = await post(q, JSON.stringify({ id: first.id, step, done: false }));
    assert.equal(c.status, 200);
    assert.equal(d.text, `{"dataVersion":1,"items":{},"rev":${rev0 + 4},"update":null}`);
    assert.equal(progressFile(q), '{}');
  });

  test('bad and refused changes answer 400 and change nothing', async () => {
    const cut = JSON.stringify({ id: first.id, state: 'chasing', pad: 'x'.repeat(4100) });
    const rows = [
      // body, status, answer
      ['', 400, error('Bad request')],
      ['{"id":', 400, error('Bad request')],
      [`{"id":"${first.id}","state":"chasing"}`, 400, error('Bad request')],
      [`{"id":${first.id},"step":"${stepsOf(first)[0]}","done":"true"}`, 400, error('Bad request')],
      [cut, 400, error('Bad request')],
      ['{}', 400, error('That item changed in an update. Reload the page.')],
      ['null', 400, error('That item changed in an update. Reload the page.')],
      [`{"id":${first.id},"state":"Chasing"}`, 400, error('That item changed in an update. Reload the page.')],
      [`{"id":${first.id},"step":"${foreignStep}","done":true}`, 400, error('That item changed in an update. Reload the page.')],
      [`{"id":${first.id},"state":"chasing","step":"${stepsOf(first)[0]}","done":true}`, 400, error('That item changed in an update. Reload the page.')],
      ['{"id":1,"state":"chasing"}', 400, error('That item changed in an update. Reload the page.')],
    ];
    const before = (await getView(q)).text;
    for (const [body, status, answer] of rows) {
      const r = await post(q, body);
      assert.equal(r.status, status, body.slice(0, 80));
      assert.equal(r.text, answer, body.slice(0, 80));
      assert.equal(r.headers['content-type'], 'application/json');
    }
    const wrongPin = await post(q, JSON.stringify({ id: first.id, state: 'chasing' }), 'nope');
    assert.equal(wrongPin.status, 401);
    assert.equal((await getView(q)).text, before);
  });

  test('a change whose first value ends within 4096 bytes is applied whatever follows', async () => {
    const change = JSON.stringify({ id: second.id, state: 'obtained' });
    const r = await post(q, change + ' '.repeat(4096 - change.length) + 'x'.repeat(900));
    assert.equal(r.status, 200, r.text);
    assert.equal(JSON.parse(r.text).items[second.id].state, 'obtained');
  });
});

describe('progress across runs', () => {
  test('saved progress is read at the next start and rev starts afresh', async () => {
    const dataDir = tempDir();
    let q = await startQuillmere({ dataDir });
    const step = stepsOf(second).at(-1);
    assert.equal((await post(q, JSON.stringify({ id: second.id, step, done: true }))).status, 200);
    const saved = JSON.parse((await getView(q)).text);
    await q.stop();

    const restartedAt = Date.now();
    q = await startQuillmere({ dataDir });
    try {
      const view = JSON.parse((await getView(q)).text);
      assert.deepEqual(view.items, { [second.id]: { steps: { [step]: true } } });
      assert.ok(view.rev >= restartedAt && view.rev > saved.rev, `${view.rev} after ${saved.rev}`);
    } finally {
      await q.stop();
    }
  });

  test('a damaged file is set aside with one log line and the progress starts empty', async () => {
    const dataDir = tempDir();
    writeFileSync(path.join(dataDir, 'progress.json'), `{"${first.id}": {"state": 1}}`);
    const q = await startQuillmere({ dataDir });
    try {
      assert.deepEqual(JSON.parse((await getView(q)).text).items, {});
      const aside = readdirSync(dataDir).filter((n) => n.startsWith('progress.json'));
      assert.equal(aside.length, 1);
      assert.match(aside[0], /^progress\.json\.damaged-\d{8}-\d{6}$/);
      const lines = q.log().split('\n').filter((l) => l.includes('progress file'));
      assert.equal(lines.length, 1);
      assert.match(lines[0], /  progress file could not be read \(json: .+\), kept as .+progress\.json\.damaged-\d{8}-\d{6}$/);
      assert.ok(lines[0].endsWith(path.join(dataDir, aside[0])), lines[0]);
    } finally {
      await q.stop();
    }
  });

  // Root reads any file whatever its bits, so the no-permission case runs as "nobody".
  const unreadable = [
    ['a folder of that name', (file) => mkdirSync(file), {}, /^read .*progress\.json: Is a directory/],
    ['a file without read permission', (file, dataDir) => {
      writeFileSync(file, '{}', { mode: 0o000 });
      chownSync(dataDir, 65534, 65534);
      chownSync(file, 65534, 65534);
    }, { uid: 65534, gid: 65534 }, /^open .*progress\.json: Permission denied/],
  ];
  for (const [name, make, user, reason] of unreadable) {
    test(`a progress file that cannot be read ends start-up: ${name}`, async () => {
      const dataDir = tempDir();
      const file = path.join(dataDir, 'progress.json');
      make(file, dataDir);
      const r = await runAs(user, { QUILLMERE_DATA: dataDir, QUILLMERE_PORT: String(await freePort()), QUILLMERE_NO_BROWSER: '1' });
      assert.equal(r.code, 1, r.stderr);
      const [head, text] = r.stderr.split('\n\n');
      assert.equal(head, 'Quillmere: Quillmere could not read your saved progress.');
      assert.match(text, reason);
      assert.ok(existsSync(file));
      assert.deepEqual(readdirSync(dataDir).filter((n) => n.includes('damaged')), []);
    });
  }
});
