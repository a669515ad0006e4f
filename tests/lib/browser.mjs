// The phone page in Debian's Chromium, driven by playwright-core, against the real binary
// with its own data folder and a small item list written into it.
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startQuillmere, tempDir, root } from './quillmere.mjs';
import { joinedNamespace } from './netns.mjs';
import { fontEnv, defaultFonts } from './fonts.mjs';

// Screenshots and other things for a person to look at; ignored by git.
export const outputDir = path.join(root, 'test-output', 'browser');

// Never a downloaded browser: the one on PATH, or the one a setting names.
export function chromiumPath() {
  if (process.env.QUILLMERE_CHROMIUM) return process.env.QUILLMERE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch { /* try the next name */ }
  }
  throw new Error('no chromium on PATH (scripts/setup.sh installs it)');
}

// `fonts`: the font set the page is drawn with (tests/lib/fonts.mjs), never the machine's.
export async function launch({ fonts = defaultFonts, executablePath = chromiumPath() } = {}) {
  return chromium.launch({
    executablePath,
    headless: true,
    env: { ...process.env, ...fontEnv(fonts) },
    // The machine's network is closed: Chromium's own background traffic only fails.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// This PC's own browser for the program of `q`, which reaches it on 127.0.0.1: on the LAN
// run the program lives in a namespace whose loopback only that namespace reaches, so the
// browser is started inside it.
export async function launchOnPC(q, options = {}) {
  if (!q.namespace) return launch(options);
  const wrapper = path.join(tempDir('quillmere-pc-browser-'), 'chromium');
  const quoted = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${quoted(q.namespace)} ${quoted(chromiumPath())} "$@"\n`, { mode: 0o755 });
  return launch({ ...options, executablePath: wrapper });
}

// A small item list: season 16, three sources, four items that pin search, filters,
// next step and routes. `change` may edit the document before it is written.
export function fixtureList(change = (d) => d) {
  const doc = {
    schema: 1,
    dataVersion: 2,
    season: 16,
    seasonName: 'Season of Glass',
    patch: '2.1.0',
    credits: [
      { name: 'Good Wiki', url: 'https://example.org/wiki' },
      { name: 'Caps Site', url: 'HTTPS://example.com/caps' },
      { name: 'Script Site', url: 'javascript:alert(1)' },
    ],
    sources: {
      'ash-king': {
        name: 'Ash King', where: 'Cinder Keep', requires: 'Ember Key',
        steps: [{ id: 'summon', text: 'Summon the Ash King' }, { id: 'kill', text: 'Defeat the Ash King' }],
        tips: ['Bring fire resistance.'],
      },
      'old-forge': {
        name: 'Old Forge', where: 'Smithy Row', requires: '',
        steps: [{ id: 'gather', text: 'Gather 3 Iron Cores' }, { id: 'craft', text: 'Craft at the Old Forge' },
          { id: 'temper', text: 'Temper the blade' }],
      },
      'tide-rift': {
        name: 'Tide Rift', where: 'Drowned Coast',
        steps: [{ id: 'enter', text: 'Enter the rift' }, { id: 'kill', text: 'Defeat the Tide Warden' }],
        tips: [],
      },
    },
    items: [
      {
        id: 101, name: 'Crown of Élan', type: 'unique', slot: 'Helm', classes: ['Barbarian'],
        power: 'Gain # Fury on hit.',
        routes: [{ source: 'ash-king', status: 'confirmed' }, { source: 'old-forge', status: 'unconfirmed', note: 'Only at night.' },
          { source: 'tide-rift', status: 'confirmed' }],
        lastVerified: '2026-12-18', verifiedSeason: 16,
      },
      {
        id: 102, name: 'Band of 1,000 Tides', type: 'unique', slot: 'Ring', classes: ['Rogue', 'Druid'], aka: 'Salt Loop',
        power: 'Your dodges leave a wave.',
        routes: [{ source: 'tide-rift', status: 'confirmed' }, { source: 'ash-king', status: 'confirmed' }],
        lastVerified: '2026-11-02', verifiedSeason: 16,
      },
      {
        id: 103, name: 'Star-Eater', type: 'iconic', slot: 'Amulet', classes: ['All'],
        routes: [{ source: 'old-forge', status: 'confirmed' }, { source: 'tide-rift', status: 'unconfirmed' }],
        lastVerified: '2026-01-05', verifiedSeason: 15,
      },
      {
        id: 104, name: 'Sword of Mirth', type: 'unique', slot: 'Weapon', kind: 'Sword', classes: ['Necromancer', 'monk'],
        power: 'Strikes heal for # Life.',
        routes: [{ source: 'old-forge', status: 'confirmed' }],
        lastVerified: '2026-12-01', verifiedSeason: 16,
      },
    ],
  };
  return change(doc) ?? doc;
}

// How the browser reaches the program: "loopback" (127.0.0.1, which Chromium counts as a
// secure context) or "lan" (the program in a network namespace of its own behind a veth
// pair, reached on a private address as a phone reaches the PC: not a secure context).
export const via = (() => {
  const v = process.env.QUILLMERE_BROWSER_VIA || 'loopback';
  if (v !== 'loopback' && v !== 'lan') throw new Error(`QUILLMERE_BROWSER_VIA is "lan" or "loopback", not "${v}"`);
  return v;
})();

// The program in a namespace joined to this one, with the shape of startQuillmere's
// answer, every request going to the namespace's address. The namespace stays until this
// process ends, so a stopped program refuses connections as a quit one does on the PC.
const joined = [];
process.on('exit', () => { for (const lan of joined) lan.remove(); });

async function startOnLan({ dataDir, env = {}, port }) {
  const lan = joinedNamespace();
  joined.push(lan);
  const q = await startQuillmere({ dataDir, env, port, netns: lan.ns, address: lan.nsAddr });
  return Object.assign(q, { host: lan.nsAddr, base: `http://${lan.nsAddr}:${q.port}`, namespace: lan.ns });
}

// A copy of the program started as startWith does and a browser, for the tests of one
// describe block: both made before its first test and ended after its last.
export function programAndBrowser(options) {
  const run = { q: null, browser: null };
  before(async () => {
    run.q = await startWith(options);
    run.browser = await launch();
  });
  after(async () => {
    await run.browser?.close();
    await run.q?.stop();
  });
  return run;
}

// Starts the binary with the given item list (and progress file, when given) in a fresh
// data folder, reached as `via` says (a test that needs this PC asks for "loopback").
// The list's "dataVersion" must beat the built-in list's 1 to be chosen. Open pages at
// `q.base`, never at a written-out address.
export async function startWith({ list = fixtureList(), progress, pin, env, via: how = via } = {}) {
  const dataDir = tempDir('quillmere-browser-');
  if (list) writeFileSync(path.join(dataDir, 'items.json'), JSON.stringify(list));
  if (progress) writeFileSync(path.join(dataDir, 'progress.json'), JSON.stringify(progress));
  if (pin) writeFileSync(path.join(dataDir, 'pin.txt'), pin);
  if (how !== 'lan' && how !== 'loopback') throw new Error(`startWith: via is "lan" or "loopback", not "${how}"`);
  if (how === 'lan') return startOnLan({ dataDir, env });
  const q = await startQuillmere({ dataDir, env });
  return Object.assign(q, { host: '127.0.0.1', base: `http://127.0.0.1:${q.port}` });
}

// The program of `q` stopped and started again on the same data folder, port and address,
// so that an open page keeps its origin and what it stored: a restart that reads a new
// pin.txt, as the player's does.
export async function restart(q) {
  await q.stop();
  const again = await startQuillmere({ dataDir: q.dataDir, port: q.port, netns: q.namespace, address: q.host });
  return Object.assign(again, { host: q.host, base: q.base, namespace: q.namespace });
}

// The progress file as the PC saved it, or {} when there is none yet.
export function progressOnDisk(q) {
  const file = path.join(q.dataDir, 'progress.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
}

// A progress map with each entry's "obtainedAt" taken out, once it is seen to be a time, for
// tests about other members of an entry that the PC saved after an Obtained.
export function undated(progress) {
  const out = {};
  for (const [id, { obtainedAt, ...rest }] of Object.entries(progress)) {
    if (obtainedAt !== undefined && !Number.isInteger(obtainedAt)) throw new Error(`obtainedAt of ${id} is ${obtainedAt}`);
    out[id] = rest;
  }
  return out;
}

export const phone = { viewport: { width: 390, height: 844 }, locale: 'en-US', hasTouch: true };

// A touch phone of that screen, paired through the address and showing its first list;
// `large` sets the browser's text to 200 % (standard 32 px), as a phone's text setting does.
export async function phoneAt(browser, q, { width, height }, large = false) {
  const context = await browser.newContext({ ...touchPhone, viewport: { width, height } });
  const page = await context.newPage();
  if (large) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
  }
  await page.goto(`${q.base}/#pin=${q.pin()}`);
  await page.locator('#count').waitFor();
  return page;
}

// A page paired through the address, as the connect page's QR code pairs a phone, and
// shown once its first list is drawn.
export async function openPaired(browser, q, { context: options = {}, hash } = {}) {
  const context = await browser.newContext({ ...phone, ...options });
  const page = await context.newPage();
  await page.goto(`${q.base}/#pin=${hash ?? q.pin()}`);
  await page.locator('#count').waitFor();
  return page;
}

// Every request that the page sends to the API, as "METHOD path".
export function recordApi(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/')) seen.push(`${r.method()} ${u.pathname}`);
  });
  return seen;
}

// Every change the page posts, as the parsed body.
export function recordPosts(page) {
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST') posts.push(JSON.parse(r.postData())); });
  return posts;
}

export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, `${name}.png`), fullPage: false });
}

// A page's HTML as this PC's browser draws it, the whole page, for a person to look at.
export async function screenshotHtml(html, name, { width = 1024 } = {}) {
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width, height: 800 } });
    await page.setContent(html);
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, `${name}.png`), fullPage: true });
  } finally {
    await browser.close();
  }
}

// Waits until a test's condition on the file on disk holds (the page sends after a tap;
// the answer may still be on its way). The deadline is for a stuck run, not a slow one.
export async function eventually(check, { timeout = 30000, every = 50 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

// A phone as the page meets it: a touch screen, the mobile viewport rules, a 3x screen.
export const touchPhone = { ...phone, isMobile: true, deviceScaleFactor: 3 };

// One finger's tap at a point of the viewport through the touch screen: the timing of
// two taps is then the test's, not that of Playwright's actionability checks.
export async function tapAt(cdp, { x, y }) {
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

export async function centreOf(locator) {
  // A redraw may replace the element between finding and measuring it: measure again.
  const b = await eventually(async () => {
    const box = await locator.boundingBox();
    assert.ok(box, `${locator} is not on the screen`);
    return box;
  });
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// A slow phone: round-trip latency in ms, throughput each way in kbit/s (0: as fast as
// it goes), and the CPU slowed down `cpu` times.
export async function throttle(cdp, { latency = 0, kbits = 0, cpu = 1 } = {}) {
  const bytesPerSecond = kbits ? (kbits * 1000) / 8 : -1;
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: cpu });
}

// ---- Waiting on what the page itself does, never on a fixed time. ----

// Deadlines for what will come: a loaded machine may take long, a stuck one fails.
const LONG = 30000;

// `path`: a character's progress other than the first one's ("/api/characters/2/progress").
const isPoll = (request, path = '/api/progress') => request.method() === 'GET' && new URL(request.url()).pathname === path;

// `n` frames drawn by the page.
export const frames = (page, n = 2) => page.evaluate((count) => new Promise((r) => {
  const next = () => (count-- > 0 ? requestAnimationFrame(next) : r());
  next();
}), n);

// Waits `ms` on the page's own clock. Its timers fire in the order they are due, so one
// of the page's own that is due sooner (a poll's tick) has fired by then, however slowly
// this machine runs the page, and a request it made has been seen here.
export const pageWait = (page, ms) => page.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);

// The page is past its guards against a double tap's second tap, on its own clock: the
// view changed, and a state button was tapped, at least TAP_GUARD_MS ago, so a player's
// next tap counts whatever it lands on.
export const pastTapGuard = (page) => page.waitForFunction(() => {
  const last = Math.max(state.viewChangedAt, ...[...state.stateTappedAt.values()].map((t) => t.at));
  return performance.now() - last >= TAP_GUARD_MS;
}, null, { timeout: LONG });

// Resolves once the page has handled the taps sent before: one more, on `spot` (a place
// without a control, away from theirs), follows them through the touch screen, and its
// click reaching the window means theirs were handled, and any request they made has been
// seen here. Known by where it lands: a redraw may replace the element under it.
export async function tapsHandled(page, spot) {
  const at = await centreOf(spot);
  await page.evaluate(({ x, y }) => {
    window.markerTapSeen = false;
    const seen = (e) => {
      if (Math.abs(e.clientX - x) > 2 || Math.abs(e.clientY - y) > 2) return;
      window.markerTapSeen = true;
      removeEventListener('click', seen, true);
    };
    addEventListener('click', seen, true);
  }, at);
  await page.touchscreen.tap(at.x, at.y);
  await page.waitForFunction(() => window.markerTapSeen, null, { timeout: LONG });
}

// Resolves once the page has taken an answer: its body is in, and two frames have been
// drawn since, by when the few promise steps that handle it are over.
export async function answerTaken(page, response) {
  await response.finished();
  await frames(page, 2);
}

// A poll's answer that carries revision `rev` or a later one.
export const bringsRev = (rev) => async (r) => {
  try { return !!r?.ok() && (await r.json()).rev >= rev; } catch { return false; }
};

// The polls of a page as they end, in order: each one's answer, or null when it failed.
// Made before the change that a test waits for, so that no poll is missed.
export function watchPolls(page, { path = '/api/progress' } = {}) {
  const ended = []; // { answer, request, sentBefore: how many polls had been sent when it ended }
  const sentAs = new Map(); // a poll's request to its place in the order they were sent
  let wake = () => {};
  const end = (request, answer) => { ended.push({ answer, request, sentBefore: sentAs.size }); wake(); };
  page.on('request', (r) => { if (isPoll(r, path)) sentAs.set(r, sentAs.size); });
  page.on('response', (r) => { if (isPoll(r.request(), path)) end(r.request(), r); });
  page.on('requestfailed', (r) => { if (isPoll(r, path)) end(r, null); });
  let next = 0; // the first poll that no wait has looked at yet

  const nth = async (i, deadline, what) => {
    while (ended.length <= i) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what} (${ended.length} polls ended)`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        wake = () => { clearTimeout(timer); resolve(); };
      });
    }
    return ended[i].answer;
  };

  return {
    // Waits for `n` more polls to end, counted from now, of those that `which` takes.
    async ended(n, which = () => true, { timeout = LONG } = {}) {
      const deadline = Date.now() + timeout;
      for (let at = ended.length, seen = 0; seen < n; at++) {
        if (await which(await nth(at, deadline, `${n} polls to end`))) seen++;
        next = at + 1;
      }
    },
    // The page's promise that what a poll brings shows at that poll: waits for the first
    // poll that `brings` (given its answer, or null), then for `drawn` to hold in the
    // page, and fails if by then a poll sent after that one ended had ended too. (Polls
    // that were on their way together may end together: any of them may draw it.)
    async drawnBy(brings, drawn, arg, { timeout = LONG, what = 'the change' } = {}) {
      const deadline = Date.now() + timeout;
      let at = next;
      while (!(await brings(await nth(at, deadline, `a poll that brings ${what}`)))) at++;
      next = at + 1;
      await page.waitForFunction(drawn, arg, { timeout: Math.max(deadline - Date.now(), 1) });
      const later = ended.slice(at + 1).filter((e) => (sentAs.get(e.request) ?? -1) >= ended[at].sentBefore);
      assert.equal(later.length, 0, `${what} was drawn only after a later poll`);
    },
  };
}
