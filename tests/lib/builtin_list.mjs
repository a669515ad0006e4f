// The built-in item list as the tests read it, and what they build on it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root } from './quillmere.mjs';

export const builtin = JSON.parse(readFileSync(path.join(root, 'assets/items.json'), 'utf8'));
// Every step key of an item's routes, "<source>/<step>".
export const stepsOf = (item) => item.routes.flatMap((r) => builtin.sources[r.source].steps.map((s) => `${r.source}/${s.id}`));
// Three items whose ids have the same number of digits, so that JSON.stringify writes
// their keys in the byte order the program uses and a seeded file is in its own form.
export const [first, second, third] = builtin.items;
for (const item of [first, second, third]) {
  if (String(item.id).length !== String(first.id).length) throw new Error('the first three built-in ids differ in length');
}
// A progress map as the program writes its file.
export const fileForm = (map) => JSON.stringify(map, null, 1);
