// Working Quillmere.exe's notification icon like a player: the exe runs in a Wine virtual
// desktop (1024 x 768, the only kind with a taskbar here) on Xvfb, xdotool moves and
// clicks the mouse, and screenshots of the root window show what is on the screen.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { root, windowsBinary, sleep } from './quillmere.mjs';
import { wineEnv, windowsPathOf, readLog } from './wine.mjs';

export const outputDir = path.join(root, 'test-output', 'windows');
const helper = path.join(root, 'build-windows/tray_helper.exe');
const desktop = ['explorer', '/desktop=shell,1024x768'];

// Where the shell puts things in a 1024 x 768 desktop: the first notification icon, and the
// menu's entries once it has opened at the icon (its lower edge held above the taskbar).
export const iconAt = { x: 1013, y: 758 };
export const entryY = { openOnPc: 659, showQr: 676, checkForUpdates: 693, startWithWindows: 710, quit: 736 };
const entryX = 920;

function onDesktop(args) {
  return spawn('wine', [...desktop, ...args], { env: wineEnv(), stdio: 'ignore' });
}

// Starts the exe in the desktop; status() resolves to its exit status once it has ended.
export function startTrayExe(args, env, dir) {
  const statusFile = path.join(dir, 'exit-status.txt');
  rmSync(statusFile, { force: true });
  const child = spawn('wine', [...desktop, helper, 'run', windowsPathOf(statusFile), windowsBinary, ...args],
    { env: wineEnv(env), stdio: 'ignore' });
  const status = async (timeout = 20000) => {
    for (const end = Date.now() + timeout; Date.now() < end; await sleep(200)) {
      if (existsSync(statusFile)) {
        const text = readFileSync(statusFile, 'utf8');
        if (text.endsWith('\n')) return Number(text.trim());
      }
    }
    return null;
  };
  return { child, status };
}

// Runs a helper command in the same desktop and waits for the launcher to end (the command
// itself may still be running).
export async function helperDo(...args) {
  const child = onDesktop([helper, ...args]);
  await new Promise((r) => child.on('exit', r));
}

// Puts one of the helper's stand-in shells in front of Explorer's and waits until it is there.
async function startStandIn(dir, mode, ...args) {
  const ready = path.join(dir, `${mode}-shell.txt`);
  rmSync(ready, { force: true });
  onDesktop([helper, mode, windowsPathOf(ready), ...args]);
  for (let i = 0; i < 300 && !existsSync(ready); i++) await sleep(100);
  if (!existsSync(ready)) throw new Error(`the ${mode} shell did not come up`);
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
// calls one after another arrive in that order; throws when the helper could not. The
// desktop launcher may return before the program it starts has ended, and hides its
// status: the helper's own "run" reports it.
export async function tellTray(dir, ...what) {
  const statusFile = path.join(dir, 'tell-status.txt');
  rmSync(statusFile, { force: true });
  await helperDo('run', windowsPathOf(statusFile), helper, 'tell', ...what.map(String));
  let status = null;
  for (const end = Date.now() + 20000; Date.now() < end && status === null; await sleep(100)) {
    const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8') : '';
    if (text.endsWith('\n')) status = text.trim();
  }
  if (status !== '0') throw new Error(`tray_helper tell ${what.join(' ')} ended with status ${status}`);
}

// The open message boxes titled "Quillmere": how many, and the first one's text and the
// middle of its OK button.
export async function messageBoxes(dir) {
  const out = path.join(dir, 'box.txt');
  rmSync(out, { force: true });
  await helperDo('boxtext', windowsPathOf(out));
  for (let i = 0; i < 50 && !existsSync(out); i++) await sleep(100);
  const lines = existsSync(out) ? readFileSync(out, 'utf8').split('\n') : [];
  const count = Number(lines[0]?.match(/^boxes (\d+)$/)?.[1] ?? 0);
  if (count === 0) return { count: 0 };
  const [, x, y] = lines[1].match(/^ok (-?\d+) (-?\d+)$/);
  return { count, ok: { x: Number(x), y: Number(y) }, text: lines.slice(2).join('\n').trim() };
}

// Waits until at least `count` boxes are open; returns what messageBoxes saw last.
export async function waitForBoxes(dir, count, timeout = 30000) {
  let seen = { count: 0 };
  for (const end = Date.now() + timeout; Date.now() < end && seen.count < count; await sleep(300)) seen = await messageBoxes(dir);
  return seen;
}

export function click(x, y, button) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)]);
  execFileSync('xdotool', ['click', String(button)]);
}
export const leftClickIcon = () => click(iconAt.x, iconAt.y, 1);
export const rightClickIcon = () => click(iconAt.x, iconAt.y, 3);
export const chooseEntry = (name) => click(entryX, entryY[name], 1);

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
// The menu: a light box with dark text over the desktop's blue.
export function menuShown(file) {
  const light = pixels(file, 870, 650, 150, 90).filter(([r, g, b]) => r > 220 && g > 220 && b > 220);
  return light.length > 150 * 90 * 0.6;
}
// The check mark left of "Start with Windows".
export function startupChecked(file) {
  return pixels(file, 866, entryY.startWithWindows - 6, 14, 12).some(([r, g, b]) => r < 90 && g < 90 && b < 90);
}

// Takes screenshots until one satisfies the test; returns its file, or null.
export async function waitForScreen(name, test, timeout = 15000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(300)) {
    const file = screenshot(name);
    if (test(file)) return file;
  }
  return null;
}

export async function waitForLog(dir, pattern, timeout = 20000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(200)) {
    if (pattern.test(readLog(dir))) return true;
  }
  return false;
}
