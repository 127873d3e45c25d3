// The progress window of a table conversion in headless Chromium against the real program
// (argument 1: mailserver, argument 2: upgrade_old_todel): the program starts on a data folder
// whose ToDel table an earlier version wrote, while another program holds the file; the
// administrator sees the conversion waiting, with its message, bar and file, and the window goes
// once the file is free and the table is converted.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { firstConfiguration, loadChromium, openBrowser, screenshot, startProgram, stopProgram,
  waitPage, withTimeout, WAIT } from './harness.mjs';
import { inReach } from './every_window.mjs';

const chromium = await loadChromium();
const [binary, fixture] = process.argv.slice(2);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'upgrade-progress-'));
const data = path.join(work, 'Data');
let run, browser, holder;

after(async () => {
  if (browser) await browser.close();
  stopProgram(run);
  if (holder) holder.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

test('a conversion at start shows its progress window until it ends', async () => {
  fs.mkdirSync(data, { mode: 0o700 });
  for (const [name, text] of Object.entries(firstConfiguration(''))) {
    fs.writeFileSync(path.join(data, name), text);
  }
  // Files a mailbox no longer lists: the only kind of file a ToDel row may name.
  const gone = path.join(data, 'MailBoxes', 'gone');
  fs.mkdirSync(gone, { recursive: true, mode: 0o700 });
  const owed = [0, 1, 2].map((i) => path.join(gone, `owed${i}.eml`));
  for (const f of owed) fs.writeFileSync(f, 'Subject: owed\r\n\r\nbody\r\n');
  execFileSync(fixture, [data, ...owed], { timeout: 60000 });
  const todel = path.join(data, 'ToDel.tps');

  // Another program writes to the file: the conversion waits for it (up to 30 seconds).
  holder = spawn('/usr/bin/python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.read()
db.execute("ROLLBACK")
`, todel], { stdio: ['pipe', 'pipe', 'inherit'] });
  await withTimeout(new Promise((resolve) => holder.stdout.on('data', resolve)), WAIT, 'the file is held');

  run = await startProgram(binary, ['/console=0', '/smtpport=0', '/popport=0', `/data=${data}`],
    { cwd: work });
  browser = await openBrowser(chromium);
  const { page } = browser;
  await page.goto(run.address);
  const win = page.locator('section.win[data-procedure="ds_UpgradeFile"]');
  await win.waitFor({ timeout: 20000 });
  const field = (use) => win.locator(`[data-use="${use}"]`);
  await waitPage(page, 'the records are being copied', () =>
    document.querySelector('section.win[data-procedure="ds_UpgradeFile"] [data-use="?WAITMESS"]')
      ?.textContent === 'Please wait - Upgrading file');
  assert.equal(await field('?NAMEOUTFILE').textContent(), todel.slice(0, 55));
  assert.equal(await field('?PROGRESSPERCENT').getAttribute('aria-valuenow'), '0');
  assert.equal(await field('?PROGRESSPERCENT').getAttribute('aria-valuemax'), '100');
  assert.equal(await win.locator('.titlebar').isHidden(), true);  // a window without a title
  await screenshot(win, 'upgrade_progress');
  // The window is only looked at: no close button, nothing to click.
  assert.equal(await win.locator('.titlebar .close').isHidden(), true);
  assert.equal(await win.evaluate((e) => e.inert), true);
  // In an 800 x 600 page it is in reach as every window is (every_window.test.mjs).
  await page.setViewportSize({ width: 800, height: 600 });
  assert.deepEqual(await inReach(page, await win.getAttribute('data-id')), []);
  await screenshot(page, 'every-upgrade-progress');
  await page.setViewportSize({ width: 1280, height: 800 });

  // The file is free: the conversion ends, the window goes, the rows are worked off.
  holder.stdin.end();
  await win.waitFor({ state: 'detached', timeout: 30000 });
  await withTimeout((async () => {
    while (owed.some((f) => fs.existsSync(f))) await new Promise((r) => setTimeout(r, 50));
  })(), 30000, 'the owed files are deleted');
  assert.match(run.output(), /Converted .*ToDel\.tps from version 1 to 2: 3 records/);
  assert.deepEqual(browser.refused, []);
});
