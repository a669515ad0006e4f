// The phone page's drawing speed in Debian's Chromium, through the real program:
// drawing the full list, redrawing after one search keystroke, and (with the CPU slowed
// 4x, as a phone is slower than this machine) the time from navigation to the drawn
// list. For the built-in list and for a generated list of 3,000 items.
//
//   node bench/page_bench.mjs [rounds]     (scripts/build.sh first)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launch, startWith, phone } from '../tests/lib/browser.mjs';
import { root } from '../tests/lib/quillmere.mjs';

const rounds = Number(process.argv[2] ?? 30);
const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));

// Ten copies of the built-in items with their own ids, cut to 3,000; names get the copy's
// number so that searches still find a tenth of them.
function generated(total) {
  const items = [];
  for (let copy = 0; items.length < total; copy++) {
    for (const item of builtin.items) {
      if (items.length === total) break;
      items.push({ ...item, id: item.id + copy * 10_000_000, name: `${item.name} ${copy + 1}` });
    }
  }
  return { ...builtin, dataVersion: 2, items };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => `${x.toFixed(2)} ms`;

// Time of the list drawn from scratch (its first page of rows), of the rows redrawn after
// one keystroke, and of the list with every row drawn, each up to the end of style and
// layout (forced by reading a size).
async function drawTimes(page, seq = ['t', 'th', 'the', 'th', 't', ''], n = rounds) {
  return page.evaluate(async ([n, seq]) => {
    const layout = () => document.body.offsetHeight;
    const field = () => document.getElementById('q');
    const full = [];
    for (let i = 0; i < n; i++) {
      document.activeElement?.blur();
      const t = performance.now();
      render();
      layout();
      full.push(performance.now() - t);
    }
    // Typing "the" letter by letter and erasing it again: each input event redraws only
    // the rows and the count. The first letter lists most items, the worst case. A
    // keystroke draws the first screen of rows at once and the rest of the page in the
    // next task: `ms` is the first, `whole` the time until the rest is drawn too (a timer
    // set after the keystroke runs after the page's own).
    const keys = [];
    for (let i = 0; i < n; i++) {
      for (const text of seq) {
        const el = field();
        el.focus();
        el.value = text;
        const t = performance.now();
        el.dispatchEvent(new Event('input', { bubbles: true })); // as a keystroke's, which the page hears on #app
        layout();
        const first = performance.now() - t;
        await new Promise((r) => setTimeout(r));
        layout();
        keys.push({ text, ms: first, whole: performance.now() - t });
      }
    }
    const rowsDrawn = document.querySelectorAll('#rows > li > .item').length;
    // A player who scrolled to the very end has every row on the page.
    state.drawnUpTo = Infinity;
    const everyRow = [];
    for (let i = 0; i < Math.min(n, 10); i++) {
      document.activeElement?.blur();
      const t = performance.now();
      render();
      layout();
      everyRow.push(performance.now() - t);
    }
    state.drawnUpTo = PAGE;
    render();
    return { full, keys, everyRow, rows: rowsDrawn };
  }, [n, seq]);
}

// A source's name typed letter by letter and erased, with the CPU slowed 4x: the search
// that looks past the names, on a phone's CPU.
async function sourceKeys(browser, q, name) {
  return typedSlowly(browser, q, name);
}

// `name` typed letter by letter and erased, 5 times, on a page that `ready` brought to
// the list to time, with the CPU slowed 4x.
async function typedSlowly(browser, q, name, ready = async () => {}) {
  const context = await browser.newContext(phone);
  const page = await context.newPage();
  await page.goto(`${q.base}/#pin=${q.pin()}`);
  await page.locator('#count').waitFor();
  await ready(page);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  const typed = [...name].map((_, i) => name.slice(0, i + 1));
  const { keys } = await drawTimes(page, [...typed, ...typed.slice(0, -1).reverse(), ''], 5);
  await context.close();
  return keys;
}

// The same on the chase list grouped by source, with 300 items chased and 300 started
// (a step ticked, no state) spread over the list.
async function groupedChaseKeys(browser, list, name) {
  const progress = {};
  list.items.forEach((item, i) => {
    if (i % 5 === 0) progress[item.id] = { state: 'chasing' };
    else if (i % 5 === 1) {
      const source = item.routes[0].source;
      progress[item.id] = { steps: { [source + '/' + list.sources[source].steps[0].id]: true } };
    }
  });
  const q = await startWith({ list, progress });
  try {
    return await typedSlowly(browser, q, name, async (page) => {
      await page.locator('#t-chasing').click();
      await page.getByLabel('By source').check();
      await page.locator('#rows .group').first().waitFor();
    });
  } finally {
    await q.stop();
  }
}

// Navigation start to the first drawn rows, as the page's own clock gives it.
async function timeToList(browser, q, { throttle }) {
  const context = await browser.newContext(phone);
  const page = await context.newPage();
  // Awaited as a promise: polling the page for the moment would take the slowed CPU.
  await page.addInitScript(() => {
    window.drawn = new Promise((resolve) => {
      new MutationObserver((_, obs) => {
        if (document.querySelector('#rows > li')) { window.drawnAt = performance.now(); obs.disconnect(); resolve(); }
      }).observe(document, { childList: true, subtree: true });
    });
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });
  await page.goto(`${q.base}/#pin=${q.pin()}`);
  const at = await page.evaluate(() => window.drawn.then(() => window.drawnAt));
  await context.close();
  return at;
}

const browser = await launch();
const lists = [['built-in, 300 items', null], ['generated, 3,000 items', generated(3000)]];
for (const [label, list] of lists) {
  const q = await startWith({ list });
  try {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    await page.goto(`${q.base}/#pin=${q.pin()}`);
    await page.locator('#count').waitFor();
    const { full, keys, everyRow, rows } = await drawTimes(page);
    await context.close();
    const first = keys.filter((k) => k.text === 't').map((k) => k.ms);
    const bySource = await sourceKeys(browser, q, Object.values((list ?? builtin).sources)[0].name);
    const nav1 = [], nav4 = [];
    for (let i = 0; i < 7; i++) {
      nav1.push(await timeToList(browser, q, { throttle: 1 }));
      nav4.push(await timeToList(browser, q, { throttle: 4 }));
    }
    console.log(`${label} (${rows} rows on the first page):`);
    console.log(`  full list drawn:                 median ${ms(median(full))}, max ${ms(Math.max(...full))} (${full.length} draws)`);
    console.log(`  every row drawn (scrolled to end): median ${ms(median(everyRow))} (${everyRow.length} draws)`);
    console.log(`  one keystroke, rows redrawn:     median ${ms(median(keys.map((k) => k.ms)))}, max ${ms(Math.max(...keys.map((k) => k.ms)))} (${keys.length} keystrokes)`);
    console.log(`    the rest of the page drawn too:  median ${ms(median(keys.map((k) => k.whole)))}, max ${ms(Math.max(...keys.map((k) => k.whole)))}`);
    console.log(`  first letter (most rows):        median ${ms(median(first))}`);
    const sourceFirst = bySource.map((k) => k.ms), sourceWhole = bySource.map((k) => k.whole);
    console.log(`  source name typed, CPU slowed 4x: median ${ms(median(sourceFirst))}, max ${ms(Math.max(...sourceFirst))} (${bySource.length} keystrokes)`);
    console.log(`    the rest of the page drawn too:  median ${ms(median(sourceWhole))}, max ${ms(Math.max(...sourceWhole))}`);
    if (list) {
      const grouped = await groupedChaseKeys(browser, list, Object.values(list.sources)[0].name);
      const first = grouped.map((k) => k.ms), whole = grouped.map((k) => k.whole);
      console.log(`  chase list by source (300 chased, 300 started), source name typed, CPU slowed 4x: median ${ms(median(first))}, max ${ms(Math.max(...first))} (${grouped.length} keystrokes)`);
      console.log(`    the rest of the page drawn too:  median ${ms(median(whole))}, max ${ms(Math.max(...whole))}`);
    }
    console.log(`  navigation to drawn list:        median ${ms(median(nav1))} (7 loads)`);
    console.log(`  same, CPU slowed 4x:             median ${ms(median(nav4))}, max ${ms(Math.max(...nav4))} (7 loads)`);
  } finally {
    await q.stop();
  }
}
await browser.close();
