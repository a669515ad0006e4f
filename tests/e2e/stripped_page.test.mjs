// The page as the build strips it before embedding and compressing it: comments,
// indentation and blank lines go, every string, template literal and regular expression
// stays as written, and each line that keeps anything stays a line.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import vm from 'node:vm';
import { root, tempDir, builtPage } from '../lib/quillmere.mjs';

const stripper = path.join(root, 'cmake/strip_page.cmake');

function strip(text, name = 'page.html') {
  const dir = tempDir('quillmere-strip-');
  writeFileSync(path.join(dir, name), text);
  execFileSync('cmake', [`-DIN=${path.join(dir, name)}`, `-DOUT=${path.join(dir, 'out')}`, '-P', stripper], { stdio: 'pipe' });
  return readFileSync(path.join(dir, 'out'), 'utf8');
}

// Source lines of a script, and what the stripped page keeps of each (null: nothing).
const scriptLines = [
  ["  const u = 'http://host/path'; // a URL in a string", "const u = 'http://host/path';"],
  ['  const v = "a // b"; /* not a comment: " */', 'const v = "a // b";'],
  ['  const m = /pin=(\\d+)/.exec(hash);', 'const m = /pin=(\\d+)/.exec(hash);'],
  ["  s.replace(/[^a-z0-9 ]/g, '');", "s.replace(/[^a-z0-9 ]/g, '');"],
  ['  const r = /a\\/*b/; // a regex holding /*', 'const r = /a\\/*b/;'],
  ['  const k = /[/*]/g;', 'const k = /[/*]/g;'],
  ['  return /x\\/\\//.test(s);', 'return /x\\/\\//.test(s);'],
  ['  return /\'|"/.test(s); // a quote in a regex after return', 'return /\'|"/.test(s);'],
  ['  const half = total / 2 / 3; // division, twice', 'const half = total / 2 / 3;'],
  ['  const w = (a) / b, z = a[1] / c;', 'const w = (a) / b, z = a[1] / c;'],
  ['  const t = `http://${host}/a//b ${x ? `//in ${y}` : \'/*\'} // kept`; // gone', 'const t = `http://${host}/a//b ${x ? `//in ${y}` : \'/*\'} // kept`;'],
  ["  const q = 'it\\'s // still a string';", "const q = 'it\\'s // still a string';"],
  ['  const o = { a: `${{ b: 1 }.b}` }; // braces inside ${}', 'const o = { a: `${{ b: 1 }.b}` };'],
  ['  try { f(); } catch { /* nothing */ }', 'try { f(); } catch {   }'],
  ['  // a whole-line comment', null],
  ['', null],
  ['  /* a comment', null],
  ["     over 'three' lines // with marks", null],
  ['  */ next();', 'next();'],
  ['  const multi = `line one', 'const multi = `line one'],
  ['    indented // inside the text', '    indented // inside the text'],
  ['`;', '`;'],
  ['\t\tend();   ', 'end();'],
];
const styleLines = [
  ['  /* A style comment. */', null],
  ['  a { background: url(http://host/x.png); } /* after */', 'a { background: url(http://host/x.png); }'],
  ['  b::before { content: "/* kept */ // kept"; }', 'b::before { content: "/* kept */ // kept"; }'],
];
const markupLines = [
  ['  <a href="http://host/a//b">// not script</a>', '<a href="http://host/a//b">// not script</a>'],
  ['', null],
];

describe('the page stripper', () => {
  test('a table of tricky lines: comments go, strings, templates and regexes stay', () => {
    const part = (rows) => rows.map(([from]) => from).join('\n');
    const kept = (rows) => rows.filter(([, to]) => to !== null).map(([, to]) => `${to}\n`).join('');
    const page = `<!doctype html>\n${part(markupLines)}\n<style>\n${part(styleLines)}\n</style>\n<script>\n${part(scriptLines)}\n</script>\n`;
    const expected = `<!doctype html>\n${kept(markupLines)}<style>\n${kept(styleLines)}</style>\n<script>\n${kept(scriptLines)}</script>\n`;
    assert.equal(strip(page), expected);
    // A .js file is script from its first line.
    assert.equal(strip(`${part(scriptLines)}\n`, 'live.js'), kept(scriptLines));
  });

  test('a string or template left open is a build error, not a page cut short', () => {
    for (const text of ['<script>\nconst a = "open;\n</script>\n', '<script>\nconst t = `open\n</script>\n', '<script>\n/* open\n</script>\n']) {
      assert.throws(() => strip(text), /runs\s+past\s+its\s+line|still\s+open/, text);
    }
  });
});

describe('the built page', () => {
  const pages = [
    ['index.html', readFileSync(path.join(root, 'web/index.html'), 'utf8'), builtPage('index.html').toString('utf8')],
    ['backups.html', readFileSync(path.join(root, 'web/backups.html'), 'utf8'), builtPage('backups.html').toString('utf8')],
  ];
  const blocks = (text, tag) => [...text.matchAll(new RegExp(`^<${tag}>\\n([^]*?)^</${tag}>$`, 'gm'))].map((m) => m[1]);

  test('is the build of the current source, smaller, with no comment or indentation left', () => {
    for (const [name, source, built] of pages) {
      assert.equal(built, strip(source), `${name}: build/web/${name} is not the stripped source; rebuild`);
      assert.ok(built.length < source.length * 0.9, `${name}: ${built.length} of ${source.length} bytes`);
      assert.doesNotMatch(built, /^[ \t]|\n\n|[ \t]$/m, name);
      for (const block of [...blocks(built, 'script'), ...blocks(built, 'style')]) {
        assert.doesNotMatch(block, /^(\/\/|\/\*)|[;,{}]\s*\/\/ |\/\*.*\*\/|\*\/$/m, `${name}: a comment is left`);
      }
    }
  });

  test('keeps every script line but its comment, and each script still compiles', () => {
    for (const [name, source, built] of pages) {
      const sourceScripts = blocks(source, 'script');
      const builtScripts = blocks(built, 'script');
      assert.equal(builtScripts.length, sourceScripts.length, name);
      builtScripts.forEach((script, n) => {
        // Throws on a string, template or regex cut at a // or /* inside it.
        assert.doesNotThrow(() => new vm.Script(script, { filename: `${name} script ${n}` }), name);
        // In order, each kept line is its source line without its comment.
        const from = sourceScripts[n].split('\n').map((l) => l.trim());
        const norm = (l) => l.replace(/\s+/g, ' ').trim();
        const keeps = (sourceLine, line) => sourceLine === line
          || (sourceLine.startsWith(line) && /^\s*\/\//.test(sourceLine.slice(line.length)))
          || norm(sourceLine.replace(/\/\*.*?\*\//g, ' ')) === norm(line);
        let at = 0;
        for (const line of script.split('\n').filter(Boolean)) {
          while (at < from.length && !keeps(from[at], line)) at += 1;
          assert.ok(at < from.length, `${name}: ${JSON.stringify(line)} is not a source line`);
          at += 1;
        }
      });
    }
  });
});
