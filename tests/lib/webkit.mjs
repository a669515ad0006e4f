// The phone page in WebKit, Safari's engine: Debian's MiniBrowser (WebKitGTK) driven
// through WebKitWebDriver over W3C WebDriver with selenium-webdriver's client. Every
// phone is a browser of its own on an Xvfb display of its own: the driver allows one
// session at a time, and this MiniBrowser has no headless mode.
import { Builder, By, Capabilities, error } from 'selenium-webdriver';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { freePort, request, sleep } from './quillmere.mjs';
import { fontEnv } from './fonts.mjs';

// Taps, typing and waits of the page: a view's change is drawn within a frame or two,
// and this is only the deadline for a stuck run, not a slow one.
const WAIT_MS = 30000;

function onPath(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

const missing = (what) => new Error(`${what} not found; scripts/setup.sh installs it (Debian's webkit2gtk-driver and xvfb)`);

export function driverPath() {
  const found = process.env.QUILLMERE_WEBKITDRIVER || onPath('WebKitWebDriver');
  if (!found) throw missing('WebKitWebDriver');
  return found;
}

// MiniBrowser is no command on PATH: it lives in the multiarch folder of WebKitGTK.
export function miniBrowserPath() {
  if (process.env.QUILLMERE_MINIBROWSER) return process.env.QUILLMERE_MINIBROWSER;
  const candidates = [];
  for (const lib of ['/usr/lib', '/usr/lib64', '/usr/libexec']) {
    candidates.push(path.join(lib, 'webkit2gtk-4.1/MiniBrowser'));
    try {
      for (const sub of readdirSync(lib)) candidates.push(path.join(lib, sub, 'webkit2gtk-4.1/MiniBrowser'));
    } catch { /* no such folder */ }
  }
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw missing('MiniBrowser');
  return found;
}

// Everything started here ends with the test process, even one that fails half-way.
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });
function own(child) {
  running.add(child);
  child.on('exit', () => running.delete(child));
  return child;
}
async function end(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 3000);
  await gone;
  clearTimeout(late);
}

// An X server of the phone's own; the display number comes back on a pipe, so that
// parallel test files never race for one.
async function startXvfb() {
  const x = own(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x900x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  let err = '';
  x.stderr.on('data', (d) => { err += d; });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within 30 s: ${err}`)), 30000);
    x.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) { clearTimeout(timer); resolve(':' + out.trim()); }
    });
    x.on('error', (e) => { clearTimeout(timer); reject(e.code === 'ENOENT' ? missing('Xvfb') : e); });
    x.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb ended (${code}): ${err}`)); });
  });
  return { x, display };
}

// WebKitWebDriver on a free port of the loopback, ready once its /status says so. A port
// taken between the check and the driver's bind shows as an early exit: try another.
async function startDriver(display) {
  const binary = driverPath();
  let last = '';
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child = own(spawn(binary, [`--port=${port}`], { env: { ...process.env, DISPLAY: display, ...fontEnv() }, stdio: ['ignore', 'pipe', 'pipe'] }));
    let out = '';
    child.on('error', (e) => { out += e.message; });
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const deadline = Date.now() + 30000;
    while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) {
      try {
        const r = await request(port, { path: '/status', timeout: 1000 });
        if (r.status === 200 && JSON.parse(r.text).value?.ready) return { child, port, log: () => out };
      } catch { /* not listening yet */ }
      await sleep(50);
    }
    last = out;
    child.kill('SIGKILL');
  }
  throw new Error(`WebKitWebDriver did not start: ${last}`);
}

// A phone: one MiniBrowser window (390 by 844 asked; the window's tool bar holds its
// width at about 447 CSS pixels) and the helpers that the tests act through.
export async function launchPhone() {
  const { x, display } = await startXvfb();
  let driver, webdriver;
  try {
    driver = await startDriver(display);
    const caps = new Capabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: miniBrowserPath(), args: ['--automation'] },
    });
    webdriver = await new Builder().usingServer(`http://127.0.0.1:${driver.port}`).withCapabilities(caps).build();
    await webdriver.manage().window().setRect({ width: 390, height: 844 });
  } catch (e) {
    await end(driver?.child);
    await end(x);
    throw new Error(`WebKit could not start: ${e.message}${driver ? `\n${driver.log()}` : ''}`);
  }
  return new Phone(webdriver, async () => {
    try { await webdriver.quit(); } catch { /* the browser is gone already */ }
    await end(driver.child);
    await end(x); // MiniBrowser ends with its display even if the driver left it
  });
}

class Phone {
  constructor(driver, stop) {
    this.driver = driver;
    this.close = stop;
  }

  open(url) { return this.driver.get(url); }
  back() { return this.driver.navigate().back(); }
  forward() { return this.driver.navigate().forward(); }

  // A function run in the page with JSON arguments; its value comes back.
  js(fn, ...args) { return this.driver.executeScript(fn, ...args); }

  // Resolves after `n` frames were drawn: what the page changed is laid out by then.
  frames(n = 2) {
    return this.driver.executeAsyncScript(function (count, done) {
      (function next() { if (count-- <= 0) done(); else requestAnimationFrame(next); })();
    }, n);
  }

  // Waits until fn(...args), run in the page, gives a truthy value, and returns it.
  async until(fn, args = [], { timeout = WAIT_MS, what = String(fn) } = {}) {
    const deadline = Date.now() + timeout;
    let value;
    for (;;) {
      value = await this.js(fn, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${JSON.stringify(value)})`);
      await sleep(50);
    }
  }

  // From now on the page notes each poll's answer as it comes, before the page reads it:
  // the revision it carries (null for a failure), the poll's place in the order they
  // were sent, and how many had been sent by then. WebDriver shows no requests, so the
  // page's fetch is watched from inside.
  watchPolls() {
    return this.js(() => {
      if (window.pollsSeen) return;
      const seen = window.pollsSeen = [];
      let sent = 0;
      const real = window.fetch;
      window.fetch = function (input, init) {
        const answer = real.apply(this, arguments);
        if (String(input) !== '/api/progress' || (init && init.method === 'POST')) return answer;
        const place = sent++;
        const ended = (rev) => seen.push({ rev, place, sentBefore: sent }) - 1;
        return answer.then((res) => {
          const at = ended(undefined);
          res.clone().json().then((v) => { seen[at].rev = v.rev; }, () => { seen[at].rev = null; });
          return res;
        }, (e) => { ended(null); throw e; });
      };
    });
  }

  // The page's promise that what a poll brings shows at that poll: once fn(...args) holds
  // in the page, no poll sent after the first answer that carries revision `rev` or a
  // later one (watchPolls) had ended by then.
  async drawnByPoll(rev, fn, args = [], { timeout = WAIT_MS, what = String(fn) } = {}) {
    const { n } = await this.until((src, a) => {
      const drawn = Function(`return (${src})`)()(...a);
      return drawn && { n: window.pollsSeen.length };
    }, [String(fn), args], { timeout, what });
    const polls = await this.until((k) => window.pollsSeen.slice(0, k).every((p) => p.rev !== undefined) && window.pollsSeen.slice(0, k),
      [n], { what: 'the answers read' });
    const first = polls.findIndex((p) => p.rev !== null && p.rev >= rev);
    const seen = JSON.stringify(polls);
    assert.ok(first >= 0, `${what} drawn before any poll brought revision ${rev}: ${seen}`);
    assert.deepEqual(polls.slice(first + 1).filter((p) => p.place >= polls[first].sentBefore), [],
      `${what} drawn only after a later poll (revision ${rev}): ${seen}`);
  }

  waitFor(css, options = {}) {
    return this.until((s) => { const el = document.querySelector(s); return !!el && el.getClientRects().length > 0; },
      [css], { what: css, ...options });
  }

  // The element's text, or null when there is none such.
  text(css) { return this.js((s) => document.querySelector(s)?.textContent ?? null, css); }
  attr(css, name) { return this.js((s, n) => document.querySelector(s)?.getAttribute(n) ?? null, css, name); }
  ids(css) { return this.js((s) => [...document.querySelectorAll(s)].map((el) => el.id), css); }

  // A tap as WebDriver makes one: a real mouse click at the element's middle, which
  // fails if something else is there. Right after rows are drawn WebKit's hit test
  // skips their content for a frame, so the click waits for drawn frames and, as no
  // click was dispatched, tries again while the element is not yet the one hit.
  async tap(locator) {
    const by = typeof locator === 'string' ? By.css(locator) : locator;
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      await this.frames();
      try {
        return await (await this.driver.findElement(by)).click();
      } catch (e) {
        const again = e instanceof error.ElementNotInteractableError || e instanceof error.ElementClickInterceptedError ||
          e instanceof error.NoSuchElementError || e instanceof error.StaleElementReferenceError;
        if (!again || Date.now() > deadline) throw e;
      }
    }
  }

  async type(css, text) {
    await (await this.driver.findElement(By.css(css))).sendKeys(text);
  }

  // Opens an item from the list on the screen; the page ignores a touch that lands
  // within 350 ms of a view change, so the next tap waits that out.
  async openItem(id) {
    await this.tap(`#i-${id}`);
    await this.until((n) => document.querySelector('h1') && !document.getElementById('count') &&
      document.querySelector('.states') && history.state?.item === n, [id], { what: `item ${id}` });
    await sleep(400);
  }

  // Taps a state button and waits for the answer to be drawn: one tap per change, as
  // the page ignores taps while its change is on the way.
  async tapState(name, pressed) {
    await this.tap(`#s-${name}`);
    await this.until((s, want) => {
      const b = document.getElementById('s-' + s);
      return b && b.getAttribute('aria-pressed') === want && b.getAttribute('aria-busy') !== 'true';
    }, [name, String(pressed)], { what: `#s-${name} aria-pressed=${pressed}` });
    await sleep(400);
  }
}

// A phone paired through the address, as the connect page's QR code pairs one, once
// its first list is drawn.
export async function openPaired(q, { hash } = {}) {
  const phone = await launchPhone();
  try {
    await phone.open(`${q.base}/#pin=${hash ?? q.pin()}`);
    await phone.waitFor('#count');
  } catch (e) {
    await phone.close();
    throw e;
  }
  return phone;
}

export { By };
