'use strict';
// The pairing page's own script: every two seconds it asks this PC which phones sent the
// right PIN and which addresses are locked out, draws both lists again (with a warning
// while wrong PINs come from many addresses), and says "Connected" when a phone appears
// that was not listed when the page was opened.

// Every element is built here. Data only ever becomes text nodes or property and
// attribute values, never markup. Both pages hold this same text; the build checks it.
function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value == null || value === false) continue;
    if (name !== 'list' && name in el) el[name] = value;
    else el.setAttribute(name, value);
  }
  for (const child of children.flat(Infinity)) {
    if (child == null || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
  return el;
}

const POLL_MS = 2000;
const plural = (n, one) => n + ' ' + one + (n === 1 ? '' : 's');

// As the PC writes it into the page: "just now", "1 minute ago", "3 hours ago".
function seenAgo(ms) {
  const minutes = Math.floor(Math.max(ms, 0) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return plural(minutes, 'minute') + ' ago';
  return plural(Math.floor(minutes / 60), 'hour') + ' ago';
}

const listedAtLoad = new Set([...document.querySelectorAll('#phones [data-address]')].map((li) => li.dataset.address));

function drawPhones(phones) {
  const now = Date.now();
  document.getElementById('phones').replaceChildren(phones.length
    ? h('ul', null, phones.map((p) => h('li', { 'data-address': p.address },
      h('b', null, p.kind), ' at ', h('code', null, p.address), ', last seen ' + seenAgo(now - p.lastSeen))))
    : h('p', null, 'No phone has connected yet.'));
  // The newest phone that the page did not list when it was opened.
  const fresh = phones.find((p) => !listedAtLoad.has(p.address));
  const box = document.getElementById('connected');
  const text = fresh ? 'Connected: ' + fresh.kind + ' at ' + fresh.address : '';
  if (box.textContent !== text) box.replaceChildren(text);
}

// As the PC writes it into the page.
const guessingText = (n) => 'Wrong PINs are being tried from many addresses: ' + n + ' in the last hour.';

function drawLockouts(lockouts, guessing) {
  document.getElementById('lockouts').replaceChildren(...(guessing > 0 ? [
    h('p', { className: 'warn', role: 'alert' }, guessingText(guessing)),
  ] : []), ...(lockouts.length ? [
    h('h2', null, 'Locked out now'),
    h('p', null, 'These addresses sent 5 wrong PINs and must wait before they try again.'),
    h('ul', null, lockouts.map((l) => h('li', null, h('code', null, l.address),
      ': ' + plural(Math.ceil(l.secondsLeft / 60), 'minute') + ' left'))),
  ] : []));
}

async function poll() {
  if (document.visibilityState === 'hidden') return;
  try {
    const res = await fetch('/connect/phones', { cache: 'no-store' });
    if (!res.ok) return;
    const status = await res.json();
    drawPhones(Array.isArray(status.phones) ? status.phones : []);
    drawLockouts(Array.isArray(status.lockouts) ? status.lockouts : [],
      Number.isInteger(status.guessing) ? status.guessing : 0);
  } catch {
    // The PC stopped answering: what is shown stays until it answers again.
  }
}

setInterval(poll, POLL_MS);
document.addEventListener('visibilitychange', poll);
