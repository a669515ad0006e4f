// Working Quillmere.exe's notification icon like a player: the exe runs in a Wine virtual
// desktop (1024 x 768, the only kind with a taskbar here) on Xvfb, xdotool moves and
// clicks the mouse, and screenshots of the root window show what is on the screen.
//
// Every wait here is for something to happen (a file, a log line, a window, pixels on the
// screen), with wine.mjs's generous deadline.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { root, windowsBinary } from './quillmere.mjs';
import { wineEnv, windowsPathOf, readLog, waitFor, patience } from './wine.mjs';

export { waitFor };

export const outputDir = path.join(root, 'test-output', 'windows');
const helper = path.join(root, 'build-windows/tray_helper.exe');
const desktop = ['explorer', '/desktop=shell,1024x768'];

// Where the shell puts things in a 1024 x 768 desktop: the first notification icon, and the
// menu's entries below the menu's top edge. The menu opens at the icon with its lower edge
// above the taskbar, or over the taskbar once a stand-in shell is up (Wine then takes the
// whole screen for the work area): its top is found on the screen.
export const iconAt = { x: 1013, y: 758 };
const entryBelowTop = { openOnPc: 11, showQr: 28, checkForUpdates: 45, startWithWindows: 62, quit: 88 };
const entryX = 920;

// The text of a file once it is there, whole (the helper writes each under another name
// first); throws at the deadline, so that a missing answer is never taken for "none".
async function readWhenThere(file, what, timeout = patience) {
  const text = await waitFor(() => (existsSync(file) ? readFileSync(file, 'utf8') : ''), { timeout, every: 50 });
  if (text === null) throw new Error(`${what}: no answer within ${timeout / 1000} s`);
  return text;
}

function onDesktop(args) {
  return spawn('wine', [...desktop, ...args], { env: wineEnv(), stdio: 'ignore' });
}

// Starts the exe in the desktop once Explorer's notification area is up, so that the
// program's start does not share the machine with the desktop's. status(timeout) resolves
// to its exit status once it has ended, null if it has not by then (status(0) looks once).
export async function startTrayExe(args, env, dir) {
  await desktopUp(dir);
  const statusFile = path.join(dir, 'exit-status.txt');
  rmSync(statusFile, { force: true });
  const child = spawn('wine', [...desktop, helper, 'run', windowsPathOf(statusFile), windowsBinary, ...args],
    { env: wineEnv(env), stdio: 'ignore' });
  const exitStatus = () => {
    const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8') : '';
    return text.endsWith('\n') ? { code: Number(text.trim()) } : null;
  };
  const status = async (timeout = patience) => (await waitFor(exitStatus, { timeout }))?.code ?? null;
  return { child, status };
}

// Runs a helper command in the same desktop and waits for the launcher to end (the command
// itself may still be running).
async function helperDo(...args) {
  const child = onDesktop([helper, ...args]);
  await new Promise((r) => child.on('exit', r));
}

// Runs a helper command in the same desktop and waits until it has ended: helperRun(dir,
// 'drop'), helperRun(dir, 'broadcast'), helperRun(dir, 'tell', ...). Throws when it could
// not do its part. The desktop launcher may return before the program it starts has ended,
// and hides its status: the helper's own "run" reports it.
export async function helperRun(dir, ...args) {
  const statusFile = path.join(dir, 'helper-status.txt');
  rmSync(statusFile, { force: true });
  await helperDo('run', windowsPathOf(statusFile), helper, ...args.map(String));
  const status = await waitFor(() => {
    const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8') : '';
    return text.endsWith('\n') && text.trim();
  }, { every: 50 });
  if (status !== '0') throw new Error(`tray_helper ${args.join(' ')} ended with status ${status}`);
}

// Runs a helper command that answers in a file (its first argument) and returns the answer.
// The questions only look, so one is asked again when its answer never came: under load
// Wine was once seen to lose a helper started in the desktop (1 run in many).
async function helperAsk(dir, command, ...args) {
  const out = path.join(dir, `${command}-answer.txt`);
  for (let attempt = 1; ; attempt++) {
    rmSync(out, { force: true });
    await helperDo(command, windowsPathOf(out), ...args.map(String));
    try {
      return await readWhenThere(out, `tray_helper ${command}`);
    } catch (e) {
      if (attempt === 2) throw e;
    }
  }
}

// What the helper sees: { shell, tray, menu, at }: a notification area is up, the tray's
// window exists, its thread is in a menu (or holds the mouse), the class of the window at
// the point (Explorer draws its icons in its "Shell_TrayWnd" itself).
export async function trayState(dir, point = iconAt) {
  const text = await helperAsk(dir, 'state', point.x, point.y);
  const field = (name) => text.match(new RegExp(`^${name} (\\S+)$`, 'm'))?.[1];
  return { shell: field('shell') === '1', tray: field('tray') === '1', menu: field('menu') === '1', at: field('at') };
}

// Waits until the desktop with Explorer's notification area is up (starting it if need be).
export async function desktopUp(dir) {
  if (!(await waitFor(async () => (await trayState(dir)).shell))) throw new Error('the desktop did not come up');
}

// Waits until a click at the icon can only reach the icon: the tray's window is there, its
// thread is in no menu (an open menu would take the click to close itself: a right-click
// then opens no new one) and nothing lies over the icon. Returns what it saw; throws at
// the deadline.
export async function iconClickable(dir) {
  let seen;
  const ready = await waitFor(async () => {
    seen = await trayState(dir);
    return seen.tray && !seen.menu && seen.at === 'Shell_TrayWnd';
  });
  if (!ready) throw new Error(`a click would not reach the icon: ${JSON.stringify(seen)}`);
  return seen;
}

// Waits until the tray's thread has left its menu and then handled a message in its own
// loop: whatever the menu was to do (or not to do) has been done by then. Throws at the
// deadline.
export async function trayIdle(dir) {
  await helperAsk(dir, 'idle');
}

// Puts one of the helper's stand-in shells in front of Explorer's and waits until it is there.
async function startStandIn(dir, mode, ...args) {
  await desktopUp(dir); // the relay passes requests on to Explorer's, which must exist first
  const ready = path.join(dir, `${mode}-shell.txt`);
  rmSync(ready, { force: true });
  onDesktop([helper, mode, windowsPathOf(ready), ...args]);
  await readWhenThere(ready, `the ${mode} shell`);
}

// A shell that refuses the first `count` icon adds, then goes away by itself.
export const startUnreadyShell = (dir, count) => startStandIn(dir, 'unready', String(count));

// A shell that passes every icon request on to Explorer's; returns a function that reads
// what it has passed on so far, a line each ("add ok 16x16", "delete ok" ...: an add or a
// change with the size of its icon). It refuses the first `refuseModifies` changes itself.
export async function startRelayShell(dir, refuseModifies = 0) {
  const file = path.join(dir, 'shell-record.txt');
  await startStandIn(dir, 'relay', windowsPathOf(file), ...(refuseModifies ? [String(refuseModifies)] : []));
  return () => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
}

// Hands the tray's window a DPI, display or settings change as the system does:
// tellTray(dir, 'dpichanged', 144), tellTray(dir, 'displaychange'), tellTray(dir,
// 'settingchange'). Returns once the message is handed over, so that messages from
// calls one after another arrive in that order; throws when the helper could not.
export const tellTray = (dir, ...what) => helperRun(dir, 'tell', ...what);

// The open message boxes titled "Quillmere": how many, and the first one's text and the
// middle of its OK button.
export async function messageBoxes(dir) {
  const lines = (await helperAsk(dir, 'boxtext')).split('\n');
  const count = Number(lines[0].match(/^boxes (\d+)$/)[1]);
  if (count === 0) return { count: 0 };
  const [, x, y] = lines[1].match(/^ok (-?\d+) (-?\d+)$/);
  return { count, ok: { x: Number(x), y: Number(y) }, text: lines.slice(2).join('\n').trim() };
}

// Waits until `count` boxes are open (at least that many, or with exactly: no more);
// returns what messageBoxes saw last.
export async function waitForBoxes(dir, count, { exactly = false } = {}) {
  let seen;
  await waitFor(async () => {
    seen = await messageBoxes(dir);
    return exactly ? seen.count === count : seen.count >= count;
  });
  return seen;
}

export function click(x, y, button) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)]);
  execFileSync('xdotool', ['click', String(button)]);
}
export async function leftClickIcon(dir) {
  await iconClickable(dir);
  click(iconAt.x, iconAt.y, 1);
}
export async function rightClickIcon(dir) {
  await iconClickable(dir);
  click(iconAt.x, iconAt.y, 3);
}
// menu: what openMenu returned.
export const chooseEntry = (menu, name) => click(entryX, menu.top + entryBelowTop[name], 1);

// Right-clicks the icon and waits for the menu on the screen; returns { file, top }: the
// screenshot that shows it and the menu's top edge, or null. No second click when it does
// not come: once iconClickable has held, the click reaches Explorer, which hands it to the
// tray's window; a second click would only hide a menu that needs two.
export async function openMenu(dir, name) {
  await rightClickIcon(dir);
  const file = await waitForScreen(name, menuShown);
  return file && { file, top: menuTop(file) };
}

export function screenshot(name) {
  mkdirSync(outputDir, { recursive: true });
  const file = path.join(outputDir, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// The pixels of a rectangle of a screenshot as [r, g, b] triples (0 to 255).
function pixels(file, x, y, w, h) {
  const text = execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  return [...text.matchAll(/^\d+,\d+: \((\d+),(\d+),(\d+)/gm)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
}

// The icon's orange diamond in the notification area.
export function iconShown(file) {
  const orange = pixels(file, iconAt.x - 10, iconAt.y - 8, 20, 10).filter(([r, g, b]) => r > 180 && g > 80 && g < 200 && b < 100);
  return orange.length >= 4;
}
// The menu's top edge: the first row above the taskbar, down the menu's column, that is
// not the desktop's blue, with a light box (the menu, dark text on it) below; null if none.
export function menuTop(file) {
  const column = pixels(file, 950, 560, 1, 188);
  const at = column.findIndex(([r, g, b]) => r > 120 && g > 120 && b > 120);
  if (at < 0) return null;
  const top = 560 + at;
  const light = pixels(file, 870, top + 2, 150, 90).filter(([r, g, b]) => r > 220 && g > 220 && b > 220);
  return light.length > 150 * 90 * 0.6 ? top : null;
}
export const menuShown = (file) => menuTop(file) !== null;
// The check mark left of "Start with Windows" in an open menu.
export function startupChecked(menu) {
  const y = menu.top + entryBelowTop.startWithWindows;
  return pixels(menu.file, 866, y - 6, 14, 12).some(([r, g, b]) => r < 90 && g < 90 && b < 90);
}

// Takes screenshots until one satisfies the test; returns its file, or null.
export async function waitForScreen(name, test, timeout = patience) {
  return waitFor(() => {
    const file = screenshot(name);
    return test(file) && file;
  }, { timeout });
}

export async function waitForLog(dir, pattern, timeout = patience) {
  return Boolean(await waitFor(() => pattern.test(readLog(dir)), { timeout }));
}
