// The fonts the browsers draw with, chosen by the tests rather than by the machine: a
// fontconfig file of the harness that knows only the font folders of one set, so every
// family the page asks for (system-ui, Roboto, sans-serif) ends in that set's family.
// Phones draw other fonts than any test machine, so layout cases run under both sets:
// "roboto", the narrow family an Android phone draws, and "dejavu", a wide one.
import { mkdirSync, writeFileSync, renameSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// Each set: its family first, then the fallback for glyphs the family lacks. Both come
// from Debian's packages that scripts/setup.sh installs.
export const fontSets = {
  roboto: {
    families: ['Roboto', 'DejaVu Sans'],
    folders: ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF', '/usr/share/fonts/truetype/dejavu'],
    packages: 'fonts-roboto-unhinted, fonts-dejavu-core',
  },
  dejavu: {
    families: ['DejaVu Sans'],
    folders: ['/usr/share/fonts/truetype/dejavu'],
    packages: 'fonts-dejavu-core',
  },
};

// The set that a test which does not ask gets: a phone's.
export const defaultFonts = 'roboto';
export const layoutFonts = Object.keys(fontSets);

const escape = (s) => s.replaceAll('&', '&amp;').replaceAll('<', '&lt;');

// The environment that makes a browser started with it use only `name`'s fonts.
export function fontEnv(name = defaultFonts) {
  const set = fontSets[name];
  if (!set) throw new Error(`no font set "${name}" (${Object.keys(fontSets).join(', ')})`);
  for (const folder of set.folders) {
    if (!existsSync(folder)) throw new Error(`${folder} is missing; scripts/setup.sh installs ${set.packages}`);
  }
  const dir = path.join(tmpdir(), `quillmere-fonts-${name}`);
  mkdirSync(dir, { recursive: true });
  const prefer = set.families.map((f) => `<family>${escape(f)}</family>`).join('');
  const aliases = ['system-ui', 'sans-serif', 'sans', 'serif', 'monospace', 'Segoe UI', '-apple-system']
    .map((generic) => `  <alias binding="strong"><family>${escape(generic)}</family><prefer>${prefer}</prefer></alias>`);
  const file = path.join(dir, 'fonts.conf');
  // Test files run side by side: each writes its own copy and renames it into place, so
  // a browser starting meanwhile never reads half a file.
  const own = `${file}.${process.pid}`;
  writeFileSync(own, [
    '<?xml version="1.0"?>',
    '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">',
    '<fontconfig>',
    ...set.folders.map((f) => `  <dir>${escape(f)}</dir>`),
    `  <cachedir>${escape(path.join(dir, 'cache'))}</cachedir>`,
    ...aliases,
    // Any other family (Chromium's own defaults, Arial among them, or none at all) ends
    // in the set too, rather than in whichever file fontconfig read first.
    `  <match target="pattern"><edit name="family" mode="append_last">${set.families.map((f) => `<string>${escape(f)}</string>`).join('')}</edit></match>`,
    '  <selectfont><rejectfont><glob>*MathTeXGyre*</glob></rejectfont></selectfont>',
    '</fontconfig>',
    '',
  ].join('\n'));
  renameSync(own, file);
  return { FONTCONFIG_FILE: file };
}
