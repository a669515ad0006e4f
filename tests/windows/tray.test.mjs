// The notification icon of the real Quillmere.exe under Wine, worked with xdotool in a
// virtual desktop on Xvfb: the icon, its clicks, the menu and its commands, the message
// boxes, Explorer's restart and Quit. Screenshots go to test-output/windows/.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { windowsBinary, freePort, waitForPing } from '../lib/quillmere.mjs';
import {
  ensurePrefix, sharedDataDir, readLog, stopWine, windowsPathOf, runValue, deleteRunValue, setRunValue, approvedValue, setApprovedValue,
  deleteApprovedKey,
} from '../lib/wine.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';
import {
  startTrayExe, startRelayShell, helperRun, waitForBoxes, leftClickIcon, chooseEntry, click, openMenu as showMenu, trayIdle,
  screenshot, waitForScreen, waitForLog, waitFor, iconShown, menuShown, startupChecked,
} from '../lib/tray.mjs';

// Wine's WinHTTP takes a proxy from http_proxy; the exe must reach only this test's site.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const opened = (log, address) => log.split('\n').filter((l) => l.endsWith(`  would open ${address}`)).length;

async function openMenu(dir, name) {
  const menu = await showMenu(dir, name);
  assert.ok(menu, 'the menu opens at the icon');
  return menu;
}

// Clicks beside the open menu and waits until it is gone from the screen.
async function closeMenu(name, at = { x: 400, y: 300 }) {
  click(at.x, at.y, 1);
  assert.ok(await waitForScreen(name, (f) => !menuShown(f)), 'clicking beside the menu closes it');
}

describe('the tray of Quillmere.exe', () => {
  let dir, port, run;
  before(async () => {
    ensurePrefix();
    deleteRunValue();
    deleteApprovedKey();
    ({ dir } = sharedDataDir());
    port = await freePort();
    run = await startTrayExe(['--background'], { QUILLMERE_DATA: windowsPathOf(dir), QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' }, dir);
    await waitForPing(port, 60000);
  });
  after(() => {
    deleteRunValue();
    deleteApprovedKey();
    run.child.kill('SIGKILL');
    stopWine();
  });

  test('with --background the icon is added at once and no browser opens; each left click opens the phone page', async () => {
    assert.ok(await waitForScreen('tray-icon', iconShown), 'the icon is in the notification area');
    const log = readLog(dir);
    assert.match(log, /version 1\.0\.0 started/);
    assert.doesNotMatch(log, /would open/, 'a background start with a working tray opens nothing');
    assert.doesNotMatch(log, /tray: icon not added yet|tray stopped/);

    // A start that wrongly opened the page would do so on a thread started before the server
    // answered; by the second click's line it would show as a third "would open".
    for (const clicks of [1, 2]) {
      await leftClickIcon(dir);
      assert.ok(await waitForLog(dir, new RegExp(`(would open http://127\\.0\\.0\\.1:${port}/\\n[^\\n]*){${clicks}}$`)), readLog(dir));
    }
    assert.equal(opened(readLog(dir), `http://127.0.0.1:${port}/`), 2);
  });

  test('the menu shows "Start with Windows" checked exactly when the Run value exists, and choosing it switches the value', async () => {
    const exeValue = `"${windowsPathOf(windowsBinary)}" --background`;
    assert.equal(runValue(), null);
    let menu = await openMenu(dir, 'tray-menu');
    assert.equal(startupChecked(menu), false);
    chooseEntry(menu, 'startWithWindows');
    await waitFor(runValue);
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: exeValue });

    menu = await openMenu(dir, 'tray-menu-start-with-windows');
    assert.equal(startupChecked(menu), true);
    chooseEntry(menu, 'startWithWindows');
    await waitFor(() => !runValue());
    assert.equal(runValue(), null);

    // Clicking beside the open menu closes it and runs nothing: looked at once the tray's
    // thread is back in its loop, after anything the menu would have run.
    const before = readLog(dir);
    assert.equal(startupChecked(await openMenu(dir, 'tray-menu-again')), false);
    await closeMenu('tray-menu-dismissed');
    await trayIdle(dir);
    assert.equal(readLog(dir), before);
    assert.equal(runValue(), null);
    assert.doesNotMatch(readLog(dir), /start with Windows: /);
  });

  test('with the entry disabled in Task Manager the menu shows no check mark, and choosing it enables the entry again', async () => {
    const exeValue = `"${windowsPathOf(windowsBinary)}" --background`;
    setRunValue(exeValue);
    setApprovedValue('03000000D40D438DC83BD901'); // disabled, with the time of the change
    let menu = await openMenu(dir, 'tray-menu-disabled-in-task-manager');
    assert.equal(startupChecked(menu), false);
    chooseEntry(menu, 'startWithWindows');
    await waitFor(() => approvedValue()?.data === '020000000000000000000000');
    assert.deepEqual(approvedValue(), { type: 'REG_BINARY', data: '020000000000000000000000' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: exeValue });
    menu = await openMenu(dir, 'tray-menu-enabled-again');
    assert.equal(startupChecked(menu), true);
    chooseEntry(menu, 'startWithWindows');
    await waitFor(() => !runValue() && !approvedValue());
    assert.equal(runValue(), null);
    assert.equal(approvedValue(), null, 'turning it off leaves no mark behind');
    assert.doesNotMatch(readLog(dir), /start with Windows: /);
  });

  test('"Show phone QR code" opens the pairing page and "Open on PC" the phone page', async () => {
    chooseEntry(await openMenu(dir, 'tray-menu-qr'), 'showQr');
    assert.ok(await waitForLog(dir, new RegExp(`would open http://127\\.0\\.0\\.1:${port}/connect\\n$`)), readLog(dir));
    const phoneBefore = opened(readLog(dir), `http://127.0.0.1:${port}/`);
    chooseEntry(await openMenu(dir, 'tray-menu-open'), 'openOnPc');
    assert.ok(await waitForLog(dir, new RegExp(`would open http://127\\.0\\.0\\.1:${port}/\\n$`)), readLog(dir));
    assert.equal(opened(readLog(dir), `http://127.0.0.1:${port}/`), phoneBefore + 1);
  });

  test('"Check for updates" without an update site shows its text in a box titled "Quillmere"; the menu still opens meanwhile', async () => {
    chooseEntry(await openMenu(dir, 'tray-menu-check'), 'checkForUpdates');
    const box = await waitForBoxes(dir, 1);
    assert.equal(box.text, 'Updates are not set up in this copy yet.');
    screenshot('tray-message-not-set-up');
    // The box runs on its own thread: the tray answers while it is open.
    await openMenu(dir, 'tray-menu-beside-box');
    await closeMenu('tray-menu-beside-box-closed', { x: 400, y: 150 });
    click(box.ok.x, box.ok.y, 1);
    assert.equal((await waitForBoxes(dir, 0, { exactly: true })).count, 0, 'OK closes the box');
  });

  test('the icon comes back when "TaskbarCreated" is broadcast to every top-level window, as after Explorer restarts', async () => {
    await helperRun(dir, 'drop'); // the shell loses the icon, the program is not told
    assert.ok(await waitForScreen('tray-icon-lost', (f) => !iconShown(f)), 'the icon is gone');
    await helperRun(dir, 'broadcast');
    assert.ok(await waitForScreen('tray-icon-back', iconShown), 'the icon is back');
    await openMenu(dir, 'tray-menu-after-restart');
    await closeMenu('tray-menu-after-restart-closed');
  });

  test('Quit logs its line, takes the icon away and ends the program with status 0', async () => {
    // Only now: icons added through the stand-in shell do not get the foreground for their menus.
    const shellRequests = await startRelayShell(dir);
    chooseEntry(await openMenu(dir, 'tray-menu-quit'), 'quit');
    assert.equal(await run.status(), 0);
    assert.match(readLog(dir), /  quit from the tray menu\n$/);
    assert.deepEqual(shellRequests(), ['delete ok'], 'the program itself deleted its icon');
    // Explorer repaints the place on its own thread, after the delete has returned.
    assert.ok(await waitForScreen('tray-after-quit', (f) => !iconShown(f)), 'no icon is left behind');
    await assert.rejects(waitForPing(port, 1500), 'the server ended with the process');
  });
});

describe('"Check for updates" in the tray against a local update site', () => {
  let site, dir, port, run;
  before(async () => {
    ensurePrefix();
    site = await startUpdateSite();
    site.set('/tray/version.json', { body: '{"data":1,"version":"1.1.0"}' });
    ({ dir } = sharedDataDir());
    port = await freePort();
    run = await startTrayExe(['--background'], {
      QUILLMERE_DATA: windowsPathOf(dir), QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1', QUILLMERE_UPDATE_URL: site.url('/tray'),
    }, dir);
    await waitForPing(port, 60000);
  });
  after(async () => {
    run.child.kill('SIGKILL');
    stopWine();
    await site.close();
  });

  test('a newer program version is announced in a box titled "Quillmere"; two clicks give two boxes', async () => {
    assert.ok(await waitForScreen('tray-icon-update-site', iconShown));
    const text = `Version 1.1.0 of the program is available. Download it from ${site.url('/tray')}/`;
    // The second right-click waits (in iconClickable) until the first menu has taken its click.
    for (const name of ['first', 'second']) chooseEntry(await openMenu(dir, `tray-menu-update-${name}`), 'checkForUpdates');
    const boxes = await waitForBoxes(dir, 2);
    screenshot('tray-message-newer-version');
    assert.equal(boxes.count, 2, 'each click shows its own box');
    assert.equal(boxes.text, text);
    click(boxes.ok.x, boxes.ok.y, 1);
    const second = await waitForBoxes(dir, 1);
    assert.equal(second.text, text, 'the second check has the same answer');
    assert.doesNotMatch(readLog(dir), /update check: /);
  });
});
