// The phone page as a phone on a real network gets it: Chromium with mobile emulation
// (touch, 390×844 at device scale 3), the network and the CPU throttled through the
// DevTools protocol, the real program on the other end on a private LAN address (the
// browser suite's LAN mode: the program in a network namespace of its own), the built-in
// item list and a season's progress (60 items tracked).
//
// Per condition, fresh loads (a new browser context each time, so a cold cache): the
// bytes of the load (the sum of Network.loadingFinished encodedDataLength, headers
// included, of every request sent before the list was drawn), and the time from
// navigation start to the drawn list (performance.now() in the page when a
// MutationObserver first sees #count with its text and the rows under #rows).
// Then: the bytes an open page downloads in a minute of polling on weak Wi-Fi, and on
// the very slow link how long a poll and a change take, request sent to last byte in.
//
//   node bench/phone_network_bench.mjs [--loads 10] [--poll-seconds 60] [--via lan|loopback] [--binary build/quillmere]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    loads: { type: 'string', default: '10' },
    'poll-seconds': { type: 'string', default: '60' },
    via: { type: 'string' },
    binary: { type: 'string' },
  },
});
if (opt.binary) process.env.QUILLMERE_BIN = path.resolve(opt.binary);
const { launch, startWith } = await import('../tests/lib/browser.mjs');
const { root, linuxBinary } = await import('../tests/lib/quillmere.mjs');

const loads = Number(opt.loads);
const pollSeconds = Number(opt['poll-seconds']);

// Throughput in kbit/s (0: not limited), latency in ms added to every request.
const conditions = [
  { name: 'good Wi-Fi', latency: 5, kbits: 0, cpu: 1 },
  { name: 'weak Wi-Fi', latency: 100, kbits: 2000, cpu: 4 },
  { name: 'very slow link', latency: 400, kbits: 400, cpu: 6 },
];
const weak = conditions[1], slow = conditions[2];
const goals = { 'weak Wi-Fi': 600, 'very slow link': 2000 };

// A season's progress on the built-in list: 60 items, two in three chased and the rest
// obtained, each with the first three steps of its first route checked.
function seasonProgress() {
  const list = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
  const progress = {};
  for (const [i, item] of list.items.slice(0, 60).entries()) {
    const source = item.routes[0].source;
    const steps = Object.fromEntries(list.sources[source].steps.slice(0, 3).map((s) => [`${source}/${s.id}`, true]));
    progress[item.id] = { state: i % 3 === 2 ? 'obtained' : 'chasing', steps };
  }
  return progress;
}

const phoneContext = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, locale: 'en-US' };

// A fresh phone page with the condition applied and every request recorded.
async function openPhone(browser, { latency, kbits, cpu }) {
  const context = await browser.newContext(phoneContext);
  const page = await context.newPage();
  // The moment comes as a promise that one evaluate waits for: polling the page for it
  // would take the slowed CPU from the page (every 50 ms added about 240 ms on weak Wi-Fi).
  await page.addInitScript(() => {
    window.drawn = new Promise((resolve) => {
      new MutationObserver((_, obs) => {
        const count = document.getElementById('count');
        if (count?.textContent && document.querySelector('#rows > li')) {
          window.drawnAt = performance.now();
          window.drawnWall = performance.timeOrigin + window.drawnAt;
          obs.disconnect();
          resolve();
        }
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
  });
  const cdp = await context.newCDPSession(page);
  const requests = new Map(); // requestId -> { method, path, sentWall, sent, finished, bytes, failed }
  cdp.on('Network.requestWillBeSent', (e) => {
    const u = new URL(e.request.url);
    requests.set(e.requestId, { method: e.request.method, path: u.pathname, sentWall: e.wallTime * 1000, sent: e.timestamp });
  });
  cdp.on('Network.loadingFinished', (e) => {
    const r = requests.get(e.requestId);
    if (r) Object.assign(r, { finished: e.timestamp, bytes: e.encodedDataLength });
  });
  cdp.on('Network.loadingFailed', (e) => {
    const r = requests.get(e.requestId);
    if (r) Object.assign(r, { finished: e.timestamp, failed: e.errorText, bytes: 0 });
  });
  await cdp.send('Network.enable');
  const bytesPerSecond = kbits ? (kbits * 1000) / 8 : -1;
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: cpu });
  return { context, page, cdp, requests };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function settled(requests, which, timeout = 60000) {
  const end = Date.now() + timeout;
  while ([...requests.values()].some((r) => which(r) && r.finished === undefined)) {
    if (Date.now() > end) throw new Error('requests of the load did not finish');
    await sleep(50);
  }
}

// One cold load: navigation to the drawn list; the bytes of every request sent before it.
async function coldLoad(browser, q, condition) {
  const { context, page, requests } = await openPhone(browser, condition);
  try {
    await page.goto(`${q.base}/#pin=${q.pin()}`, { waitUntil: 'commit', timeout: 60000 });
    await page.evaluate(() => window.drawn);
    const { drawnAt, drawnWall } = await page.evaluate(() => ({ drawnAt: window.drawnAt, drawnWall: window.drawnWall }));
    const ofLoad = (r) => r.sentWall <= drawnWall;
    await settled(requests, ofLoad);
    const mine = [...requests.values()].filter(ofLoad);
    return {
      ms: drawnAt,
      bytes: mine.reduce((s, r) => s + r.bytes, 0),
      requests: mine.length,
      failed: mine.filter((r) => r.failed).length,
      listFetches: mine.filter((r) => r.path === '/api/items').length,
      byPath: mine.map((r) => `${r.method} ${r.path} ${r.bytes}${r.failed ? ` (${r.failed})` : ''}`),
    };
  } finally {
    await context.close();
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const kB = (b) => `${(b / 1000).toFixed(1)} kB`;
const msText = (x) => `${Math.round(x)} ms`;

const browser = await launch();
let via = opt.via ?? 'lan';
const progress = seasonProgress();
let q;
try {
  q = await startWith({ list: null, progress, via });
} catch (e) {
  if (opt.via) throw e;
  console.log(`(no LAN address: ${e.message}; measuring through 127.0.0.1)`);
  via = 'loopback';
  q = await startWith({ list: null, progress, via });
}
try {
  console.log(`Quillmere ${linuxBinary} at ${q.base} (${via}); built-in list, ${Object.keys(progress).length} items in progress`);
  console.log(`page ${(await q.get('/')).body.length} bytes, /api/items ${(await q.get('/api/items', { headers: { 'X-Pin': q.pin() } })).body.length} bytes, ` +
    `/api/progress ${(await q.get('/api/progress', { headers: { 'X-Pin': q.pin() } })).body.length} bytes (bodies as sent, no compression asked for)`);

  for (const condition of conditions) {
    const runs = [];
    for (let i = 0; i < loads; i++) runs.push(await coldLoad(browser, q, condition));
    const ms = runs.map((r) => r.ms), bytes = runs.map((r) => r.bytes), fetches = runs.map((r) => r.listFetches);
    const goal = goals[condition.name];
    console.log(`${condition.name} (${condition.latency} ms, ${condition.kbits ? `${condition.kbits} kbit/s each way` : 'no limit'}, CPU ${condition.cpu}x), ${loads} cold loads:`);
    console.log(`  navigation to drawn list: median ${msText(median(ms))}, max ${msText(Math.max(...ms))}` +
      (goal ? ` (goal < ${goal} ms: ${median(ms) < goal ? 'met' : 'missed'})` : ''));
    console.log(`  bytes of the load:        median ${kB(median(bytes))}, max ${kB(Math.max(...bytes))} (goal < 50 kB: ${median(bytes) < 50000 ? 'met' : 'missed'})`);
    console.log(`  requests per load: ${[...new Set(runs.map((r) => r.requests))].join(', ')}; failed: ${runs.reduce((s, r) => s + r.failed, 0)}; ` +
      `GET /api/items per load: ${fetches.join(' ')}`);
    console.log(`  first load: ${runs[0].byPath.join(', ')}`);
  }

  // A minute of an open page polling on weak Wi-Fi, once its first load is over.
  {
    const { context, page, requests } = await openPhone(browser, weak);
    await page.goto(`${q.base}/#pin=${q.pin()}`, { waitUntil: 'commit', timeout: 60000 });
    await page.evaluate(() => window.drawn);
    await settled(requests, () => true);
    const start = Date.now();
    const before = new Set(requests.keys());
    await sleep(pollSeconds * 1000);
    const stopAt = start + pollSeconds * 1000;
    const during = [...requests.entries()].filter(([id, r]) => !before.has(id) && r.sentWall <= stopAt).map(([, r]) => r);
    await settled(requests, (r) => during.includes(r));
    const total = during.reduce((s, r) => s + r.bytes, 0);
    const perMinute = (total * 60) / pollSeconds;
    const polls = during.filter((r) => r.method === 'GET' && r.path === '/api/progress');
    console.log(`polling on weak Wi-Fi, ${pollSeconds} s: ${during.length} requests (${polls.length} polls, ` +
      `${[...new Set(during.map((r) => `${r.method} ${r.path}`))].join(', ')}), ${kB(total)}: ${kB(perMinute)} a minute ` +
      `(${polls.length ? Math.round(polls.reduce((s, r) => s + r.bytes, 0) / polls.length) : 0} bytes a poll; goal < 30 kB a minute: ${perMinute < 30000 ? 'met' : 'missed'})`);
    await context.close();
  }

  // On the very slow link: the page's own polls, and changes sent as the page sends them.
  {
    const { context, page, requests } = await openPhone(browser, slow);
    await page.goto(`${q.base}/#pin=${q.pin()}`, { waitUntil: 'commit', timeout: 60000 });
    await page.evaluate(() => window.drawn);
    await settled(requests, () => true);
    const before = new Set(requests.keys());
    const item = Object.keys(progress)[0];
    const changeMs = [];
    for (let i = 0; i < 10; i++) {
      // As the page's own change: the PIN header, no cache, the answer read to its end.
      changeMs.push(await page.evaluate(async ([id, state]) => {
        const t = performance.now();
        const r = await fetch('/api/progress', { method: 'POST', headers: { 'X-Pin': localStorage.getItem('pin') }, body: JSON.stringify({ id: Number(id), state }), cache: 'no-store' });
        await r.text();
        if (!r.ok) throw new Error(`change answered ${r.status}`);
        return performance.now() - t;
      }, [item, i % 2 ? 'chasing' : 'obtained']));
      await sleep(1500);
    }
    await settled(requests, () => true);
    const mine = [...requests.entries()].filter(([id]) => !before.has(id)).map(([, r]) => r);
    const took = (r) => (r.finished - r.sent) * 1000;
    const polls = mine.filter((r) => r.method === 'GET' && r.path === '/api/progress' && !r.failed).map(took);
    const changes = mine.filter((r) => r.method === 'POST' && !r.failed).map(took);
    console.log(`very slow link, request sent to last byte in (DevTools times): ${polls.length} polls median ${msText(median(polls))}, max ${msText(Math.max(...polls))}; ` +
      `${changes.length} changes median ${msText(median(changes))}, max ${msText(Math.max(...changes))}; ` +
      `changes as the page's script sees them (fetch and read): median ${msText(median(changeMs))}, max ${msText(Math.max(...changeMs))}; ` +
      `failed: ${mine.filter((r) => r.failed).length}`);
    await context.close();
  }
} finally {
  await q.stop();
  await browser.close();
}
