import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, statSync, mkdirSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, runToEnd, linuxBinary, tempDir, root } from '../lib/quillmere.mjs';

const builtin = readFileSync(path.join(root, 'assets/items.json'));
const ignoring = 'ignoring the downloaded item list: ';

// The built-in list with another data version and its own spacing, so that only a byte
// for byte copy of the file matches.
function variant(dataVersion) {
  const text = builtin.toString('utf8');
  assert.ok(text.includes('"dataVersion":1,'));
  return Buffer.from(text.replace('"dataVersion":1,', `"dataVersion":   ${dataVersion},`) + '\n\n');
}

function logLines(log) {
  return log.split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));
}

describe('item list loading', () => {
  const cases = [
    // name, content of items.json in the data folder (undefined: none; 'folder': a folder), served list, log line
    ['no downloaded list', undefined, builtin, null],
    ['a downloaded list with a greater dataVersion', variant(2), variant(2), null],
    ['a downloaded list with the same dataVersion', variant(1), builtin, null],
    ['a downloaded list that is a folder', 'folder', builtin, null],
    ['an empty downloaded list', Buffer.alloc(0), builtin, /^ignoring the downloaded item list: json: \S/],
    ['a downloaded list of schema 2', Buffer.from(variant(5).toString().replace('"schema":1,', '"schema": 2,')), builtin,
      /^ignoring the downloaded item list: schema is 2, this program needs 1$/],
    ['a downloaded list with a faulty item', Buffer.from(variant(5).toString().replace('"type":"unique"', '"type": "Unique"')), builtin,
      /^ignoring the downloaded item list: item ".+" has unknown type "Unique"$/],
  ];
  for (const [name, content, served, logged] of cases) {
    test(`${name}: /api/items sends the active list's bytes`, async () => {
      const dataDir = tempDir();
      const file = path.join(dataDir, 'items.json');
      if (content === 'folder') mkdirSync(file);
      else if (content !== undefined) writeFileSync(file, content);
      const before = content instanceof Buffer ? statSync(file).mtimeMs : null;
      const q = await startQuillmere({ dataDir });
      try {
        const r = await q.get('/api/items', { headers: { 'X-Pin': q.pin() } });
        assert.equal(r.status, 200);
        assert.equal(r.headers['content-type'], 'application/json');
        assert.equal(r.headers['cache-control'], 'no-store');
        assert.ok(r.body.equals(served), `served ${r.body.length} bytes, wanted ${served.length}`);

        const lines = logLines(q.log()).filter((l) => l.startsWith(ignoring));
        if (logged) {
          assert.equal(lines.length, 1, q.log());
          assert.match(lines[0], logged);
        } else {
          assert.deepEqual(lines, []);
        }
        assert.ok(logLines(q.log()).includes('version 1.0.0 started'), q.log());
        if (content instanceof Buffer) {
          assert.ok(readFileSync(file).equals(content), 'the downloaded file was changed');
          assert.equal(statSync(file).mtimeMs, before);
        }
      } finally {
        await q.stop();
      }
    });
  }

  test('/api/items asks for the PIN', async () => {
    const q = await startQuillmere();
    try {
      const r = await q.get('/api/items', { headers: { 'X-Pin': '000000' } });
      assert.equal(r.status, 401);
      assert.equal(r.text, '{"error":"Wrong PIN"}');
      const post = await q.get('/api/items', { method: 'POST', headers: { 'X-Pin': q.pin() } });
      assert.equal(post.status, 404);
      assert.equal(post.text, '{"error":"Not found"}');
    } finally {
      await q.stop();
    }
  });
});

describe('website mode', () => {
  const siteEnv = (dataDir) => ({ QUILLMERE_DATA: dataDir, QUILLMERE_PORT: String(0), QUILLMERE_NO_BROWSER: '1' });
  const fileMode = 0o644 & ~process.umask();

  test('--site DIR writes items.json byte for byte and version.json, replacing what was there', async () => {
    const dataDir = tempDir();
    const site = tempDir('quillmere-site-');
    writeFileSync(path.join(site, 'items.json'), Buffer.concat([builtin, builtin]));
    writeFileSync(path.join(site, 'version.json'), '{"data":99,"version":"0.0.1","padding":"................"}');
    const r = await runToEnd(linuxBinary, ['--site', site], siteEnv(dataDir));
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, '');
    assert.ok(readFileSync(path.join(site, 'items.json')).equals(builtin));
    assert.equal(readFileSync(path.join(site, 'version.json'), 'utf8'), '{"data":1,"version":"1.0.0"}');
    assert.deepEqual(readdirSync(site).sort(), ['items.json', 'version.json']);
    // Nothing of a normal start happens: no PIN, no log.
    assert.deepEqual(readdirSync(dataDir), []);
  });

  test('new site files get permission bits 0644', async () => {
    const site = tempDir('quillmere-site-');
    const r = await runToEnd(linuxBinary, ['--site', site], siteEnv(tempDir()));
    assert.equal(r.code, 0, r.stderr);
    for (const name of ['items.json', 'version.json']) assert.equal(statSync(path.join(site, name)).mode & 0o777, fileMode, name);
  });

  test('a missing folder is logged and ends with 1, without a message or a created folder', async () => {
    const dataDir = tempDir();
    const missing = path.join(tempDir('quillmere-site-'), 'not', 'there');
    const r = await runToEnd(linuxBinary, ['--site', missing], siteEnv(dataDir));
    assert.equal(r.code, 1);
    assert.equal(r.stderr, '');
    assert.equal(existsSync(missing), false);
    assert.deepEqual(logLines(readFileSync(path.join(dataDir, 'log.txt'), 'utf8')),
      [`website files: open ${missing}/items.json: No such file or directory`]);
    assert.equal(existsSync(path.join(dataDir, 'pin.txt')), false);
  });

  test('when items.json cannot be written, version.json is not written either', async () => {
    const dataDir = tempDir();
    const site = tempDir('quillmere-site-');
    mkdirSync(path.join(site, 'items.json'));
    const r = await runToEnd(linuxBinary, ['--site', site], siteEnv(dataDir));
    assert.equal(r.code, 1);
    assert.equal(existsSync(path.join(site, 'version.json')), false);
    assert.deepEqual(logLines(readFileSync(path.join(dataDir, 'log.txt'), 'utf8')),
      [`website files: open ${site}/items.json: Is a directory`]);
  });

  test('"--site" alone, with two more arguments, or spelled in capitals is a normal start', async () => {
    const site = tempDir('quillmere-site-');
    for (const args of [['--site'], ['--site', site, 'extra'], ['--SITE', site]]) {
      const q = await startQuillmere({ args });
      try {
        const r = await q.get('/api/items', { headers: { 'X-Pin': q.pin() } });
        assert.equal(r.status, 200, args.join(' '));
        assert.ok(r.body.equals(builtin));
      } finally {
        await q.stop();
      }
    }
    assert.deepEqual(readdirSync(site), []);
  });
});
