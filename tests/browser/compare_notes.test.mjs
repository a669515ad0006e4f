// The backups page on this PC: what a restore point that differs from now only in notes
// or obtained dates would change, item by item.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { launch, startWith, screenshot } from '../lib/browser.mjs';

test('a restore point with other notes and dates names those items and says what differs', async () => {
  const at = Date.UTC(2027, 0, 2, 18);
  const now = { 101: { note: 'farm it #hard', obtainedAt: at, state: 'obtained' }, 102: { obtainedAt: at, state: 'obtained' } };
  // The backups page answers only on the PC itself.
  const q = await startWith({ via: 'loopback', progress: now });
  const browser = await launch();
  try {
    const ms = Math.floor(Date.now() / 86400000) * 86400000 - 86400000 + 3600000;
    const name = `progress-${new Date(ms).toISOString().replace(/[-:]/g, '').replace('T', '-').replace('.', '-').replace('Z', '')}-hourly.json`;
    mkdirSync(`${q.dataDir}/backups`, { recursive: true });
    writeFileSync(`${q.dataDir}/backups/${name}`, JSON.stringify({
      101: { note: 'farm it', obtainedAt: at, state: 'obtained' },
      102: { state: 'obtained' }, // obtained before dates were kept
    }));
    const page = await (await browser.newContext({ viewport: { width: 1024, height: 900 }, locale: 'en-US' })).newPage();
    await page.goto(`${q.base}/backups`);
    const point = page.locator('li.point', { has: page.locator(`[id="r-${name}"]`) });
    await point.getByRole('button', { name: /^What would change/ }).click();
    const shown = point.locator('.changes');
    await shown.locator('li').first().waitFor();
    assert.deepEqual(await shown.locator('p, li').allTextContents(), [
      'Restoring it would change 2 items:',
      'Crown of Élan: another note in this copy',
      'Band of 1,000 Tides: another obtained date in this copy',
    ]);
    await point.scrollIntoViewIfNeeded();
    await screenshot(page, 'backups-compare-notes-1024x900');
  } finally {
    await browser.close();
    await q.stop();
  }
});
