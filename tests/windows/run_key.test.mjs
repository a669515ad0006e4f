// "Start with Windows" in Wine's registry, worked through run_key_probe.exe (the tray's
// own functions) and read back with `reg query`; and the real Quillmere.exe started from
// another folder than the Run value names.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { root, tempDir, windowsBinary, freePort, waitForPing } from '../lib/quillmere.mjs';
import {
  ensurePrefix, stopWine, wineEnv, windowsPathOf, runKey, runValue, deleteRunValue, setRunValue, sharedDataDir, startExe, readLog,
  approvedValue, setApprovedValue, deleteApprovedValue, deleteApprovedKey,
} from '../lib/wine.mjs';
import { waitForLog } from '../lib/tray.mjs';

const builtProbe = path.join(root, 'build-windows/run_key_probe.exe');

const probeValue = `"${windowsPathOf(builtProbe)}" --background`;
// Task Manager's marks as Windows writes them: enabled, and disabled with the time of the change.
const enabledMark = '020000000000000000000000';
const disabledMark = '03000000D40D438DC83BD901';

// A copy of an exe in a folder of its own whose name has spaces.
function copyElsewhere(exe, name) {
  const folder = path.join(tempDir('quillmere-runkey-'), 'Program Files', 'My Quillmere');
  mkdirSync(folder, { recursive: true });
  const copy = path.join(folder, name);
  copyFileSync(exe, copy);
  return copy;
}

function probe(exe, ...args) {
  try {
    return { status: 0, out: execFileSync('wine', [exe, ...args], { env: wineEnv(), encoding: 'utf8', timeout: 60000 }).trim() };
  } catch (e) {
    return { status: e.status, out: String(e.stdout).trim() };
  }
}

describe('Start with Windows', () => {
  before(() => { ensurePrefix(); deleteRunValue(); deleteApprovedKey(); });
  after(() => { deleteRunValue(); deleteApprovedKey(); stopWine(); });

  test('on writes the quoted path and --background as REG_SZ, again overwrites it, off deletes it, twice', () => {
    assert.equal(runValue(), null);
    assert.equal(probe(builtProbe, 'enabled').out, 'false');

    assert.deepEqual(probe(builtProbe, 'on'), { status: 0, out: 'ok' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: `"${windowsPathOf(builtProbe)}" --background` });
    assert.equal(probe(builtProbe, 'enabled').out, 'true');

    // Another copy, in a folder with spaces, writes its own path whole inside the quotes.
    const moved = copyElsewhere(builtProbe, 'Quillmere Copy.exe');
    assert.deepEqual(probe(moved, 'on'), { status: 0, out: 'ok' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: `"${windowsPathOf(moved)}" --background` });

    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' });
    assert.equal(runValue(), null);
    assert.equal(probe(builtProbe, 'enabled').out, 'false');
    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' }, 'deleting a missing value succeeds');
  });

  test('a value of another type counts as on, and turning off deletes it', () => {
    execFileSync('wine', ['reg', 'add', runKey, '/v', 'Quillmere', '/t', 'REG_DWORD', '/d', '7', '/f'], { env: wineEnv(), stdio: 'ignore' });
    assert.equal(runValue()?.type, 'REG_DWORD');
    assert.equal(probe(builtProbe, 'enabled').out, 'true');
    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' });
    assert.equal(runValue(), null);
  });

  test('the entry counts as on only when the Run value exists and Task Manager does not mark it disabled', () => {
    const cases = [
      // [Run value, Task Manager's key and value, on?]
      [true, 'no key', true],
      [true, 'no value', true],
      [true, enabledMark, true],
      [true, '060000000000000000000000', true],
      [true, disabledMark, false],
      [true, '0700000071C933AE16D9D101', false],
      [true, '', true], // a value without bytes marks nothing
      [false, enabledMark, false],
    ];
    for (const [run, mark, on] of cases) {
      if (run) setRunValue(probeValue); else deleteRunValue();
      if (mark === 'no key') deleteApprovedKey();
      else if (mark === 'no value') { setApprovedValue(enabledMark); deleteApprovedValue(); }
      else setApprovedValue(mark);
      assert.equal(probe(builtProbe, 'enabled').out, String(on), `Run value ${run ? 'there' : 'missing'}, mark ${mark}`);
    }
    deleteRunValue();
    deleteApprovedKey();
  });

  test('on marks an entry that Task Manager disabled enabled again, leaves other marks alone; off deletes the mark too', () => {
    setRunValue('"Z:\\somewhere\\else.exe" --background');
    setApprovedValue(disabledMark);
    assert.deepEqual(probe(builtProbe, 'on'), { status: 0, out: 'ok' });
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: probeValue });
    assert.deepEqual(approvedValue(), { type: 'REG_BINARY', data: enabledMark }, 'the 12 bytes of an enabled entry');
    assert.equal(probe(builtProbe, 'enabled').out, 'true');

    setApprovedValue('060000000000000000000000');
    assert.deepEqual(probe(builtProbe, 'on'), { status: 0, out: 'ok' });
    assert.equal(approvedValue().data, '060000000000000000000000', 'a mark that says enabled is not rewritten');

    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' });
    assert.equal(runValue(), null);
    assert.equal(approvedValue(), null, 'off leaves no mark behind');

    deleteApprovedKey();
    assert.deepEqual(probe(builtProbe, 'on'), { status: 0, out: 'ok' });
    assert.equal(approvedValue(), null, 'on writes no mark where Task Manager has none');
    assert.deepEqual(probe(builtProbe, 'off'), { status: 0, out: 'ok' }, 'off without Task Manager\'s key succeeds');
    assert.equal(runValue(), null);
  });

  test('at start a Run value naming another program is written again for the running one; the mark stays', () => {
    const unquoted = windowsPathOf(builtProbe);
    const cases = [
      // [the Run value before (type, data), what the check says, the Run value after]
      [['REG_SZ', '"Z:\\Old Place\\Quillmere.exe" --background'], 'moved from Z:\\Old Place\\Quillmere.exe to ' + unquoted, probeValue],
      [['REG_SZ', 'Z:\\Old\\Quillmere.exe'], 'moved from Z:\\Old\\Quillmere.exe to ' + unquoted, probeValue],
      [['REG_SZ', ''], 'moved from  to ' + unquoted, probeValue],
      [['REG_SZ', probeValue], 'unchanged', probeValue],
      [['REG_SZ', `"${unquoted.toUpperCase()}" --background`], 'unchanged', `"${unquoted.toUpperCase()}" --background`], // names ignore case
      [['REG_SZ', unquoted], 'unchanged', unquoted],
      [['REG_DWORD', '7'], 'unchanged', '0x7'], // names no program
      [null, 'unchanged', null],
    ];
    for (const [before, says, after] of cases) {
      deleteRunValue();
      if (before) execFileSync('wine', ['reg', 'add', runKey, '/v', 'Quillmere', '/t', before[0], '/d', before[1], '/f'], { env: wineEnv(), stdio: 'ignore' });
      setApprovedValue(disabledMark);
      assert.deepEqual(probe(builtProbe, 'moved'), { status: 0, out: says }, `before: ${before}`);
      assert.equal(runValue()?.data ?? null, after, `before: ${before}`);
      assert.equal(approvedValue().data, disabledMark, 'moving the program does not enable it');
    }
    deleteRunValue();
    deleteApprovedKey();
  });

  test('an error is the system\'s text without its line break, or "winapi error #" and the code', () => {
    const cases = [
      [2, /^[A-Z][^\r\n]*[^\s]$/], // the system has a text for "file not found"
      [5, /^[A-Z][^\r\n]*[^\s]$/],
      [536870913, /^winapi error #536870913$/], // a customer code: no system text
    ];
    for (const [code, expected] of cases) assert.match(probe(builtProbe, 'errortext', String(code)).out, expected, `code ${code}`);
    assert.notEqual(probe(builtProbe, 'errortext', '2').out, probe(builtProbe, 'errortext', '5').out);
  });

  test('the other errors word a code the same way, without the closing full stop, or "error " and the code', () => {
    // Wine's texts are English, so both lookups find the same text.
    for (const code of ['2', '5']) {
      const entry = probe(builtProbe, 'errortext', code).out;
      const other = probe(builtProbe, 'systemtext', code).out;
      assert.match(other, /^[A-Z][^\r\n]*[^\s.]$/, `code ${code}`);
      assert.equal(other, entry.replace(/\.$/, ''), `code ${code}`);
    }
    assert.equal(probe(builtProbe, 'systemtext', '536870913').out, 'error 536870913');
  });
});

describe('Quillmere.exe started from another folder than the Run value names', () => {
  let run;
  before(() => { ensurePrefix(); deleteRunValue(); deleteApprovedKey(); });
  after(() => { run?.child.kill('SIGKILL'); deleteRunValue(); deleteApprovedKey(); stopWine(); });

  test('writes the value again for its own path and logs both paths once', async () => {
    const copy = copyElsewhere(windowsBinary, 'Quillmere.exe');
    setRunValue(`"${windowsPathOf(windowsBinary)}" --background`);
    const { dir, windowsPath } = sharedDataDir();
    const port = await freePort();
    run = startExe(['--background'], { QUILLMERE_DATA: windowsPath, QUILLMERE_PORT: String(port), QUILLMERE_NO_BROWSER: '1' }, copy);
    await waitForPing(port, 60000);
    assert.ok(await waitForLog(dir, /start with Windows: /), readLog(dir));
    assert.deepEqual(runValue(), { type: 'REG_SZ', data: `"${windowsPathOf(copy)}" --background` });
    const quoted = (p) => JSON.stringify(p); // the log's %q: backslashes doubled
    const lines = readLog(dir).split('\n').filter((l) => l.includes('start with Windows'));
    assert.deepEqual(lines.map((l) => l.replace(/^.*?  /, '')), [
      `start with Windows: the program was moved from ${quoted(windowsPathOf(windowsBinary))} to ${quoted(windowsPathOf(copy))}; the Run value now names the new place`,
    ]);
  });
});
