// The notification icon of the real Quillmere.exe under Wine, worked with xdotool in a
// virtual desktop on Xvfb: the icon, its clicks, the menu and its commands, the message
// boxes, Explorer's restart and Quit. Screenshots go to test-output/windows/.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { root, windowsBinary, freePort, waitForPing, sleep } from '../lib/quillmere.mjs';
import {
  ensurePrefix, sharedDataDir, readLog, stopWine, windowsPathOf, runValue, deleteRunValue, setRunValue, approvedValue, setApprovedValue,
  deleteApprovedKey,
} from '../lib/wine.mjs';
import { startUpdateSite } from '../lib/update_site.mjs';
import {
  startTrayExe, startRelayShell, helperDo, messageBoxes, waitForBoxes, leftClickIcon, rightClickIcon, chooseEntry, click,
  screenshot, waitForScreen, waitForLog, iconShown, menuShown, startupChecked,
} from '../lib/tray.mjs';

// Wine's WinHTTP takes a proxy from http_proxy; the exe must reach only this test's site.
for (const k of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(k)) delete process.env[k];

const opened = (log, address) => log.split('\n').filter((l) => l.endsWith(`  would open ${address}`)).length;

async function openMenu(name) {
  rightClickIcon();
  const file = await waitForScreen(name, menuShown);
  assert.ok(file, 'the menu opens at the icon');
  return file;
}

describe('the tray of Quillmere.exe', () => {
  let dir, port, run;
  before(async () => {
    ensurePrefix();
    deleteRunValue();
    deleteApprovedKey();
    ({ dir } = sharedDataDir());
    port = await freePort();
    run = startTrayExe(['--background'], { QUILLMERE_DATA: windowsPathOf(dir), QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' }, dir);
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
    await sleep(2000);
    const log = readLog(dir);
    assert.match(log, /version 1\.0\.0 started/);
    assert.doesNotMatch(log, /would open/, 'a background start with a working tray opens nothing');
    assert.doesNotMatch(log, /tray: icon not added yet|tray stopped/);

    leftClickIcon();
    await sleep(400);
    leftClickIcon();
    assert.ok(await waitForLog(dir, new RegExp(`(would open http://127\\.0\\.0\\.1:${port}/\\n[^\\n]*){2}$`)), readLog(dir));
    assert.equal(opened(readLog(dir), `http://127.0.0.1:${port}/`), 2);
  });

  test('the menu shows "Start with Windows" checked exactly when the Run value exists, and choosing it switches the value', async () => {
    const exeValue = `"${windowsPathOf(windowsBinary)}" --background`;
    assert.equal(runValue(), null);
    assert.equal(startupChecked(await openMenu('tray-menu')), false);
    chooseEntry('startWithWindows');
    for (let i = 0; i < 50 && !runValue(); i++) await sleep(200);
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: exeValue });

    assert.equal(startupChecked(await openMenu('tray-menu-start-with-windows')), true);
    chooseEntry('startWithWindows');
    for (let i = 0; i < 50 && runValue(); i++) await sleep(200);
    assert.equal(runValue(), null);

    // Clicking beside the open menu closes it and runs nothing.
    const before = readLog(dir);
    assert.equal(startupChecked(await openMenu('tray-menu-again')), false);
    click(400, 300, 1);
    assert.ok(await waitForScreen('tray-menu-dismissed', (f) => !menuShown(f)), 'the menu closes');
    await sleep(1000);
    assert.equal(readLog(dir), before);
    assert.equal(runValue(), null);
    assert.doesNotMatch(readLog(dir), /start with Windows: /);
  });

  test('with the entry disabled in Task Manager the menu shows no check mark, and choosing it enables the entry again', async () => {
    const exeValue = `"${windowsPathOf(windowsBinary)}" --background`;
    setRunValue(exeValue);
    setApprovedValue('03000000D40D438DC83BD901'); // disabled, with the time of the change
    assert.equal(startupChecked(await openMenu('tray-menu-disabled-in-task-manager')), false);
    chooseEntry('startWithWindows');
    for (let i = 0; i < 50 && approvedValue()?.data !== '020000000000000000000000'; i++) await sleep(200);
    assert.deepEqual(approvedValue(), { type: 'REG_BINARY', data: '020000000000000000000000' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: exeValue });
    assert.equal(startupChecked(await openMenu('tray-menu-enabled-again')), true);

    chooseEntry('startWithWindows');
    for (let i = 0; i < 50 && (runValue() || approvedValue()); i++) await sleep(200);
    assert.equal(runValue(), null);
    assert.equal(approvedValue(), null, 'turning it off leaves no mark behind');
    assert.doesNotMatch(readLog(dir), /start with Windows: /);
  });

  test('"Show phone QR code" opens the pairing page and "Open on PC" the phone page', async () => {
    await openMenu('tray-menu-qr');
    chooseEntry('showQr');
    assert.ok(await waitForLog(dir, new RegExp(`would open http://127\\.0\\.0\\.1:${port}/connect\\n$`)), readLog(dir));
    const phoneBefore = opened(readLog(dir), `http://127.0.0.1:${port}/`);
    await openMenu('tray-menu-open');
    chooseEntry('openOnPc');
    assert.ok(await waitForLog(dir, new RegExp(`would open http://127\\.0\\.0\\.1:${port}/\\n$`)), readLog(dir));
    assert.equal(opened(readLog(dir), `http://127.0.0.1:${port}/`), phoneBefore + 1);
  });

  test('"Check for updates" without an update site shows its text in a box titled "Quillmere"; the menu still opens meanwhile', async () => {
    await openMenu('tray-menu-check');
    chooseEntry('checkForUpdates');
    const box = await waitForBoxes(dir, 1);
    assert.equal(box.text, 'Updates are not set up in this copy yet.');
    screenshot('tray-message-not-set-up');
    // The box runs on its own thread: the tray answers while it is open.
    await openMenu('tray-menu-beside-box');
    click(400, 150, 1);
    await waitForScreen('tray-menu-beside-box-closed', (f) => !menuShown(f));
    click(box.ok.x, box.ok.y, 1);
    let left = box;
    for (let i = 0; i < 50 && left.count > 0; i++) { await sleep(200); left = await messageBoxes(dir); }
    assert.equal(left.count, 0, 'OK closes the box');
  });

  test('the icon comes back when "TaskbarCreated" is broadcast to every top-level window, as after Explorer restarts', async () => {
    await helperDo('drop'); // the shell loses the icon, the program is not told
    assert.ok(await waitForScreen('tray-icon-lost', (f) => !iconShown(f)), 'the icon is gone');
    await helperDo('broadcast');
    assert.ok(await waitForScreen('tray-icon-back', iconShown), 'the icon is back');
    await openMenu('tray-menu-after-restart');
    click(400, 300, 1);
    await waitForScreen('tray-menu-after-restart-closed', (f) => !menuShown(f));
  });

  test('Quit logs its line, takes the icon away and ends the program with status 0', async () => {
    // Only now: icons added through the stand-in shell do not get the foreground for their menus.
    const shellRequests = await startRelayShell(dir);
    await openMenu('tray-menu-quit');
    chooseEntry('quit');
    assert.equal(await run.status(), 0);
    assert.match(readLog(dir), /  quit from the tray menu\n$/);
    assert.deepEqual(shellRequests(), ['delete ok'], 'the program itself deleted its icon');
    assert.ok(!iconShown(screenshot('tray-after-quit')), 'no icon is left behind');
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
    run = startTrayExe(['--background'], {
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
    for (const name of ['first', 'second']) {
      await openMenu(`tray-menu-update-${name}`);
      chooseEntry('checkForUpdates');
      await sleep(300);
    }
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
