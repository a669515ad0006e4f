// The update checker (through tests/tools/check_probe) against a local update site: the
// failures with their texts and log lines, the size limits, adoption of a newer list,
// announcements and their withdrawal, the base address rules, TLS, the 20-second limit
// and two checks at once.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { root, tempDir, freePort } from '../lib/quillmere.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';
import { withoutProxies } from '../lib/fetch_probe.mjs';

const probe = process.env.CHECK_PROBE ?? path.join(root, 'build/check_probe');

const couldNotCheck = 'Could not check for updates. Check your internet connection and try again later.';
const upToDate = 'You have the latest version.';
const notSetUp = 'Updates are not set up in this copy yet.';
const notValid = 'The update address in this copy is not valid. It must start with https://';
const available = (base) => `Version 1.1.0 of the program is available. Download it from ${base}/`;

const builtin = readFileSync(path.join(root, 'assets/items.json'), 'utf8');

// The built-in list (data version 1, season 16) as a site would serve it, with another
// data version and season, so that the texts show which list they speak of.
function list(dataVersion, { season = 17, schema = 1 } = {}) {
  const swaps = [['"dataVersion":1,', `"dataVersion": ${dataVersion},`], ['"season":16,', `"season": ${season},`], ['"schema":1,', `"schema": ${schema},`]];
  let text = builtin;
  for (const [from, to] of swaps) {
    assert.ok(text.includes(from), from);
    text = text.replace(from, to);
  }
  return Buffer.from(text);
}

// A valid list of exactly `size` bytes: an unknown member pads it out.
function listOfSize(size, dataVersion) {
  const body = list(dataVersion).toString('utf8');
  const head = '{"padding":"', tail = '",';
  const fill = size - Buffer.byteLength(body) - head.length - tail.length + 1;
  assert.ok(fill > 0);
  const out = Buffer.from(head + 'x'.repeat(fill) + tail + body.slice(1));
  assert.equal(out.length, size);
  return out;
}

const versionJson = (data, version) => JSON.stringify(version === undefined ? { data } : { data, version });

function logLines(dataDir) {
  const file = path.join(dataDir, 'log.txt');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter((l) => l !== '').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, ''));
}

// Runs the probe with the given base address; resolves with its results (one per check),
// the log lines and the data folder. In "twice" mode `between` runs after the first check.
function check(base, { mode = 'once', dataDir = tempDir(), between } = {}) {
  return new Promise((resolve, reject) => {
    const env = withoutProxies({ ...process.env, QUILLMERE_DATA: dataDir, QUILLMERE_UPDATE_URL: base });
    const child = spawn(probe, [mode], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const results = [];
    let out = '', err = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    if (mode !== 'twice') child.stdin.end();
    child.stdout.on('data', (d) => {
      out += d;
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        results.push(JSON.parse(out.slice(0, nl)));
        out = out.slice(nl + 1);
        if (mode === 'twice' && results.length === 1) {
          Promise.resolve(between?.()).catch(reject).finally(() => child.stdin.end('go\n'));
        }
      }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    // 'close', not 'exit': the output may still be in the pipe when the process ends.
    child.on('close', (code) => {
      clearTimeout(timer);
      if (code !== 0) reject(new Error(`check_probe exited ${code}: ${err}`));
      else resolve({ results, log: logLines(dataDir), dataDir });
    });
  });
}

const savedList = (dataDir) => {
  const file = path.join(dataDir, 'items.json');
  return existsSync(file) ? readFileSync(file) : null;
};

describe('update check', { concurrency: true }, () => {
  let site;
  before(async () => { site = await startUpdateSite(); });
  after(() => site.close());

  // Routes under a prefix of their own, so that concurrent tests share one site.
  let prefixes = 0;
  const place = (routes) => {
    const prefix = `/case${++prefixes}`;
    for (const [p, route] of Object.entries(routes)) site.set(prefix + p, typeof route === 'string' || Buffer.isBuffer(route) ? { body: route } : route);
    return { prefix, base: site.url(prefix) };
  };

  describe('failures leave the active and the saved list as they were', { concurrency: true }, () => {
    const rows = [
      // name, routes, log line (a function of the data folder when it names a path), announced version
      ['version.json is missing', {}, 'update check: status 404', null],
      ['version.json is not JSON', { '/version.json': '{"data": 2,' }, 'update check: json: incomplete JSON', null],
      ['"version" is a number', { '/version.json': '{"data":1,"version":110}' }, 'update check: json: cannot read number into the text field "version"', null],
      ['"data" is a text', { '/version.json': '{"data":"2","version":"1.1.0"}' }, 'update check: json: cannot read string into the whole-number field "data"', null],
      ['version.json is an array', { '/version.json': '[]' }, 'update check: json: cannot read array into the object field "version.json"', null],
      ['items.json is missing', { '/version.json': versionJson(2, '1.1.0') }, 'update check: status 404', '1.1.0'],
      ['items.json answers 500', { '/version.json': versionJson(2, '1.1.0'), '/items.json': { status: 500, body: 'down' } }, 'update check: status 500', '1.1.0'],
      ['items.json is not JSON', { '/version.json': versionJson(2, '1.1.0'), '/items.json': list(2).subarray(0, 5000) }, 'update check: json: incomplete JSON', '1.1.0'],
      ['items.json fails its checks', { '/version.json': versionJson(2, '1.1.0'), '/items.json': list(2, { schema: 2 }) }, 'update check: schema is 2, this program needs 1', '1.1.0'],
      ['items.json is no newer than the active list', { '/version.json': versionJson(2, '1.1.0'), '/items.json': list(1) },
        'update check: items.json on the website is older than version.json says', '1.1.0'],
      ['items.json cannot be saved', { '/version.json': versionJson(2, '1.1.0'), '/items.json': list(2) },
        (dir) => `update check: open ${dir}/items.json.tmp: Is a directory`, '1.1.0'],
    ];
    for (const [name, routes, logged, announced] of rows) {
      test(name, async () => {
        const { base } = place(routes);
        const dataDir = tempDir();
        const blocked = name === 'items.json cannot be saved';
        // A folder where the temporary file goes stops the save even for root.
        if (blocked) mkdirSync(path.join(dataDir, 'items.json.tmp'));
        const { results: [r], log } = await check(base, { dataDir });
        assert.equal(r.text, couldNotCheck);
        assert.deepEqual(log, [typeof logged === 'function' ? logged(dataDir) : logged]);
        assert.equal(r.dataVersion, 1);
        assert.equal(r.season, 16);
        // The announcement stands even when the list could not be had.
        assert.deepEqual(r.update, announced && { url: `${base}/`, version: announced });
        assert.deepEqual(readdirSync(dataDir).sort(), blocked ? ['items.json.tmp', 'log.txt'] : ['log.txt']);
      });
    }

    test('no response: a refused port', async () => {
      const { results: [r], log } = await check(`http://127.0.0.1:${await freePort()}`);
      assert.equal(r.text, couldNotCheck);
      assert.equal(log.length, 1);
      assert.match(log[0], /^update check: .*connect/i);
      assert.deepEqual([r.dataVersion, r.update], [1, null]);
    });
  });

  describe('size limits', { concurrency: true }, () => {
    const rows = [
      // file, size, read
      ['version.json', 4096, true],
      ['version.json', 4097, false],
      ['items.json', 10485760, true],
      ['items.json', 10485761, false],
    ];
    for (const [file, size, fits] of rows) {
      test(`${file} of ${size} bytes is ${fits ? 'read' : 'refused'}`, async () => {
        let routes;
        if (file === 'version.json') {
          // Spaces inside the object keep it valid JSON of the exact size.
          const head = '{"data":1,"version":"1.1.0"';
          routes = { '/version.json': head + ' '.repeat(size - head.length - 1) + '}' };
          assert.equal(routes['/version.json'].length, size);
        } else {
          routes = { '/version.json': versionJson(2, '1.0.0'), '/items.json': listOfSize(size, 2) };
        }
        const { prefix, base } = place(routes);
        const { results: [r], log, dataDir } = await check(base);
        if (!fits) {
          assert.equal(r.text, couldNotCheck);
          assert.deepEqual(log, ['update check: file is too big']);
          assert.equal(r.dataVersion, 1);
          assert.equal(savedList(dataDir), null);
        } else if (file === 'version.json') {
          assert.equal(r.text, available(base));
          assert.deepEqual(log, []);
        } else {
          assert.equal(r.text, 'The item list was updated for Season 17.');
          assert.deepEqual(log, ['item list updated to version 2 (season 17)']);
          assert.equal(r.dataVersion, 2);
          assert.ok(savedList(dataDir).equals(routes['/items.json']), 'the saved list differs from the served one');
        }
        assert.equal(site.requestsFor(`${prefix}/${file}`).length, 1);
      });
    }
  });

  describe('what a successful check finds', { concurrency: true }, () => {
    test('"data" equal to the active list: no download, nothing to say', async () => {
      const { prefix, base } = place({ '/version.json': versionJson(1, '1.0.0'), '/items.json': list(2) });
      const { results: [r], log, dataDir } = await check(base);
      assert.deepEqual([r.text, r.update, r.dataVersion], [upToDate, null, 1]);
      assert.deepEqual(log, []);
      assert.equal(site.requestsFor(`${prefix}/items.json`).length, 0);
      assert.equal(savedList(dataDir), null);
    });

    test('"data" equal to a downloaded list that is active, not to the built-in one: no download', async () => {
      const { prefix, base } = place({ '/version.json': versionJson(3, '1.0.0'), '/items.json': list(4) });
      const dataDir = tempDir();
      writeFileSync(path.join(dataDir, 'items.json'), list(3));
      const { results: [r], log } = await check(base, { dataDir });
      assert.deepEqual([r.text, r.dataVersion], [upToDate, 3]);
      assert.deepEqual(log, []);
      assert.equal(site.requestsFor(`${prefix}/items.json`).length, 0);
    });

    test('"data" 5 with the active list at 1 and the site\'s list at 3: the list at 3 is adopted and saved as served', async () => {
      const served = Buffer.concat([list(3, { season: 18 }), Buffer.from('\n\n')]);
      const { base } = place({ '/version.json': versionJson(5, '1.0.0'), '/items.json': served });
      const { results: [r], log, dataDir } = await check(base);
      assert.equal(r.text, 'The item list was updated for Season 18.');
      assert.deepEqual(log, ['item list updated to version 3 (season 18)']);
      assert.deepEqual([r.dataVersion, r.season, r.update], [3, 18, null]);
      assert.ok(savedList(dataDir).equals(served), 'the saved list differs from the served one');
      assert.deepEqual(readdirSync(dataDir).sort(), ['items.json', 'log.txt']);
    });

    test('a new list and a newer version in one check: two paragraphs', async () => {
      const { base } = place({ '/version.json': versionJson(2, '1.1.0'), '/items.json': list(2) });
      const { results: [r], log } = await check(base);
      assert.equal(r.text, `The item list was updated for Season 17.\n\nVersion 1.1.0 of the program is available. Download it from ${base}/`);
      assert.deepEqual(r.update, { url: `${base}/`, version: '1.1.0' });
      assert.deepEqual(log, ['item list updated to version 2 (season 17)']);
    });
  });

  describe('an announcement lasts until the next successful check', { concurrency: true }, () => {
    const rows = [
      // the second check's version.json route, its text, the announcement after it
      ['"1.0.0" withdraws it', { body: versionJson(1, '1.0.0') }, () => upToDate, false],
      ['no "version" withdraws it', { body: versionJson(1) }, () => upToDate, false],
      ['an older version withdraws it', { body: versionJson(1, '0.9') }, () => upToDate, false],
      ['a failed check keeps it', { status: 404, body: 'gone' }, () => couldNotCheck, true],
    ];
    for (const [name, second, text, kept] of rows) {
      test(name, async () => {
        const { prefix, base } = place({ '/version.json': versionJson(1, '1.1.0') });
        const { results: [a, b] } = await check(base, { mode: 'twice', between: () => site.set(`${prefix}/version.json`, second) });
        const announced = { url: `${base}/`, version: '1.1.0' };
        assert.deepEqual([a.text, a.update], [available(base), announced]);
        assert.deepEqual([b.text, b.update], [text(), kept ? announced : null]);
        assert.equal(site.requestsFor(`${prefix}/version.json`).length, 2);
      });
    }
  });

  describe('the base address', { concurrency: true }, () => {
    const rows = [
      // name, base made from the site's origin and the case's prefix, text, requests that reach the site
      ['"/" alone is no address', () => '/', () => notSetUp, []],
      ['a leading space makes it invalid', (o, p) => ` ${o}${p}`, () => notValid, []],
      ['http on localhost is refused', (o, p) => `http://localhost:${site.port}${p}`, () => notValid, []],
      ['HTTP in capitals on 127.0.0.1 is accepted', (o, p) => `HTTP://127.0.0.1:${site.port}${p}`, (b) => available(b), ['/version.json']],
      ['trailing slashes are dropped', (o, p) => `${o}${p}///`, (b) => available(b.replace(/\/+$/, '')), ['/version.json']],
    ];
    for (const [name, makeBase, text, paths] of rows) {
      test(name, async () => {
        const { prefix } = place({ '/version.json': versionJson(1, '1.1.0') });
        const base = makeBase(site.origin, prefix);
        const { results: [r], log } = await check(base);
        assert.equal(r.text, text(base));
        assert.deepEqual(log, []);
        assert.deepEqual(site.requests.filter((q) => q.path.startsWith(`${prefix}/`)).map((q) => q.path), paths.map((p) => prefix + p));
      });
    }
  });

  describe('TLS', { concurrency: true }, () => {
    let secure;
    before(async () => {
      secure = await startUpdateSite({ tls: true });
      secure.set('/version.json', { body: versionJson(1, '1.1.0') });
    });
    after(() => secure.close());

    // Any host is allowed over https, so HTTPS in capitals on localhost must reach the
    // site (and fail there on the certificate) rather than be refused as invalid.
    const rows = [
      ['https://127.0.0.1', () => secure.origin],
      ['HTTPS://localhost', () => `HTTPS://localhost:${secure.port}`],
    ];
    for (const [name, base] of rows) {
      test(`${name} with a self-signed certificate: the could-not-check text and a certificate error`, async () => {
        const tlsBefore = secure.tlsErrors.length;
        const { results: [r], log } = await check(base());
        assert.equal(r.text, couldNotCheck);
        assert.equal(log.length, 1, log.join('\n'));
        assert.match(log[0], /^update check: .*certificate/i);
        assert.equal(r.update, null);
        assert.equal(secure.requests.length, 0, 'a request went over a connection that was not trusted');
        assert.ok(secure.tlsErrors.length > tlsBefore, 'the client never spoke TLS to the site');
      });
    }
  });

  describe('time', { concurrency: true }, () => {
    test('a site that never answers version.json is abandoned after 20 seconds', async () => {
      const { base } = place({ '/version.json': { hang: true } });
      const { results: [r], log } = await check(base);
      const seconds = (r.endedAt - r.startedAt) / 1000;
      assert.ok(seconds >= 19 && seconds <= 23, `${seconds} s`);
      assert.equal(r.text, couldNotCheck);
      assert.equal(log.length, 1);
      assert.match(log[0], /^update check: .*timed out/i);
    });

    test('two checks at once run one after the other', async () => {
      const { prefix, base } = place({ '/version.json': { body: versionJson(1, '1.0.0'), delayMs: 2000 } });
      const { results } = await check(base, { mode: 'concurrent' });
      assert.deepEqual(results.map((r) => r.text), [upToDate, upToDate]);
      const arrivals = site.requestsFor(`${prefix}/version.json`).map((r) => r.arrivedAt);
      assert.equal(arrivals.length, 2);
      const [first, second] = results.toSorted((x, y) => x.endedAt - y.endedAt);
      // The first answer leaves the site 2 s after its request; the second request must
      // come after that, and the second check must take the first one's time as well.
      assert.ok(arrivals[1] - arrivals[0] >= 1900, `requests ${arrivals[1] - arrivals[0]} ms apart`);
      assert.ok(arrivals[1] >= first.endedAt - 50, 'the second request came before the first check ended');
      assert.ok(second.endedAt - second.startedAt >= 3900, `the second check took ${second.endedAt - second.startedAt} ms`);
    });
  });
});
